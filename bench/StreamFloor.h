// What the apply kernels' stores cost with no work at all: each target's
// vectors loaded and written past the caches a whole line at a time, as
// the kernels write a page out of place.  On a target whose Apply takes
// little more than this, the stores are the limit, not the mapping.
#ifndef NUV_BENCH_STREAMFLOOR_H
#define NUV_BENCH_STREAMFLOOR_H

#include <cstddef>
#include <cstdint>

namespace bench {

// Copies `bytes` from src to dst with the vectors of the target Highway's
// dispatch picks now (kernels_test::PinnedTarget selects one): the whole
// lines of dst streamed, the bytes before and after them copied plainly.
void StreamCopy(const std::uint8_t* src, std::uint8_t* dst, std::size_t bytes);

}  // namespace bench

#endif  // NUV_BENCH_STREAMFLOOR_H
