// Where the vector loop of an apply kernel should start in a row, and how it
// stores.
#ifndef NUV_BKGREMOVAL_KERNELS_ROWHEAD_H
#define NUV_BKGREMOVAL_KERNELS_ROWHEAD_H

#include <cstddef>
#include <cstdint>

#include "kernels/Kernels.h"

namespace nuv {
namespace kernels {

// The number of pixels (of bytesPerPixel bytes, 1 or 3) from dst to the
// first address that is a multiple of `alignment` (a power of two): stores
// that straddle cache lines cost about a tenth of the speed on wide rows,
// and host bitmaps usually start 16 bytes into a 64-byte line.  Any
// address is reached within `alignment` pixels, since 3 and a power of two
// have no common factor.
inline std::size_t pixelsUntilAligned(const void* dst, std::size_t bytesPerPixel,
                                      std::size_t alignment) {
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(dst);
  std::size_t pixels = 0;
  while ((address + pixels * bytesPerPixel) % alignment != 0) ++pixels;
  return pixels;
}

// Streaming stores fill a line at a time; rows stream their whole lines.
constexpr std::size_t kCacheLine = 64;

// Whether a block of `rows` rows `stride` bytes apart is written past the
// caches (Kernels.h says when and why).  Never in place: there every line
// written has just been read into the caches, and a plain store to it
// costs nothing more, while a streaming store first evicts it (on the Zen
// machine a page in place took 0.57x a memcpy with plain stores, 0.86x
// streamed; out of place 0.98x plain, 0.77x streamed).  The 128-bit
// targets, whose work per byte is the largest and whose 16-byte streaming
// stores overlap it least, stream too: over 15 runs of the benchmark's page
// out of place from 10:07 to 10:31 on 2026-12-25 (load average 2.5-25),
// grey took a median 0.92x memcpy streamed against 1.00x plain on SSE4
// (0.97x against 1.06x on SSSE3), streamed faster in 11 of the 15 runs;
// colour took 1.35x either way on SSE4 (1.29x and 1.31x on SSSE3), so
// nothing argues for a choice per target.
inline bool streamsPastCaches(const void* src, const void* dst, std::uint32_t rows,
                              std::size_t stride) {
  return src != dst && rows * stride >= kStreamedBlockBytes;
}

}  // namespace kernels
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_KERNELS_ROWHEAD_H
