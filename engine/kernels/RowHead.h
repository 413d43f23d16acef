// Where the vector loop of an apply kernel should start in a row.
#ifndef NUV_BKGREMOVAL_KERNELS_ROWHEAD_H
#define NUV_BKGREMOVAL_KERNELS_ROWHEAD_H

#include <cstddef>
#include <cstdint>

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

}  // namespace kernels
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_KERNELS_ROWHEAD_H
