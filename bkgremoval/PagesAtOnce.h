// How many pages a batch works on at once by default (--jobs).
#ifndef NUV_BKGREMOVAL_TOOL_PAGESATONCE_H
#define NUV_BKGREMOVAL_TOOL_PAGESATONCE_H

#include <cstdint>

namespace nuv {
namespace bkgremoval {

// The most pages at once, default or asked for with --jobs.
constexpr int kMostPagesAtOnce = 64;

// Memory one page in flight is planned with: an A4 page at 600 dpi in
// colour (104 MB of pixels) and its codec's working set.
constexpr std::uint64_t kBytesPerPageInFlight = std::uint64_t{160} << 20;

// One page at once per usable core, so that decoding and encoding, the
// bulk of the work, keep every core busy, and at least 4: with two at once
// the one reader and the one writer leave the whitening waiting (40 A4
// colour JPEG pages on 2 cores took 2.1 s with 2 at once, 1.1 to 1.2 s with
// 4 or 8); fewer when `availableBytes` would not hold the N + 1 pages then
// resident (BatchDriver.h) in half of it, down to 1; at most
// kMostPagesAtOnce.
int PagesAtOnceFor(unsigned usableCores, std::uint64_t availableBytes);

// The cores this process may run on: taskset and cpusets count, not merely
// the machine's.
unsigned UsableCores();

// PagesAtOnceFor this process now: its usable cores and the memory
// available.
int DefaultPagesAtOnce();

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_PAGESATONCE_H
