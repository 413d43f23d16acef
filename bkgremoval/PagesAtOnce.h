// How many pages a batch works on at once by default (--jobs), and how
// many bytes of pixels it may hold in memory.
#ifndef NUV_BKGREMOVAL_TOOL_PAGESATONCE_H
#define NUV_BKGREMOVAL_TOOL_PAGESATONCE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace nuv {
namespace bkgremoval {

// What a batch may hold in memory: pagesAtOnce pages worked on at once
// (pagesAtOnce + 1 resident, see BatchDriver.h), and the bytes their
// pixels may take beside each other.
struct PagesInMemory {
  int pagesAtOnce = 1;
  std::uint64_t pixelBudget = UINT64_MAX;
};

// What a batch held in memory at once at most: pages (or a document's
// images), and bytes of their pixels.
struct HeldInMemory {
  std::size_t pages = 0;
  std::uint64_t bytes = 0;
};

// The most pages at once, default or asked for with --jobs.
constexpr int kMostPagesAtOnce = 64;

// Replaces the pixel budget, in bytes, when set (for tests, and to see how
// a batch runs on a machine with less memory).
constexpr const char* kPixelBudgetVariable = "NUV_BKGREMOVAL_PIXEL_BUDGET";

// One page at once per usable core, so that decoding and encoding, the
// bulk of the work, keep every core busy, and at least 4: with two at once
// the one reader and the one writer leave the whitening waiting (40 A4
// colour JPEG pages on 2 cores took 2.1 s with 2 at once, 1.1 to 1.2 s with
// 4 or 8); at most kMostPagesAtOnce.  Memory does not lower it: the pixel
// budget holds pages back when they would not fit.
int PagesAtOnceFor(unsigned usableCores);

// Half of what can be had: the pages' pixels are planned in it, the other
// half is for the codecs' working sets, the encoded data, the allocator's
// slack and the program.  `cgroupRoom`, when the process's cgroup sets a
// limit, bounds what can be had as MemAvailable does.
std::uint64_t PixelBudgetFor(std::uint64_t availableBytes, std::optional<std::uint64_t> cgroupRoom);

// What the memory limit of the cgroup a process is in (and of those above
// it) leaves: the limit less the memory used that cannot be reclaimed (the
// inactive file pages can).  Empty when no limit is set or none is found.
// `membership` is what /proc/self/cgroup says; `root` where the cgroup
// file systems are mounted (/sys/fs/cgroup), v2 (memory.max) or v1
// (memory/.../memory.limit_in_bytes).
std::optional<std::uint64_t> CgroupMemoryRoom(const std::string& membership,
                                              const std::string& root);

// The cores this process may run on: taskset and cpusets count, not merely
// the machine's.
unsigned UsableCores();

// For this process now: `jobs` pages at once when given (--jobs), else
// PagesAtOnceFor its usable cores; the pixel budget from MemAvailable and
// its cgroup, with `heldByProcess` bytes of pixels (which other batches of
// the process hold, and which they count against the same budget) counted
// as available, or from kPixelBudgetVariable.
PagesInMemory DefaultPagesInMemory(std::optional<int> jobs, std::uint64_t heldByProcess);

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_PAGESATONCE_H
