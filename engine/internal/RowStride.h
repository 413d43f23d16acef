// Row geometry of the caller buffers that the engine walks: rows of pixel
// bytes followed by fill bytes, one stride apart.  Internal to the module.
#ifndef NUV_BKGREMOVAL_ROWSTRIDE_H
#define NUV_BKGREMOVAL_ROWSTRIDE_H

#include <cstdint>

namespace nuv {
namespace engine {

// The engine takes 8-bit grey and 24-bit colour pixels only.
bool isSupportedDepth(std::uint32_t bitsPerPixel);

// The stride rule, exactly as callers rely on it, in wrapping unsigned
// 32-bit arithmetic: with k = 8 x rowAlignment - 1,
// ((width x bitsPerPixel + k) >> 3) AND ((NOT k) >> 3).
// For a power-of-two alignment this rounds the row's bytes up to a multiple
// of it.  Alignment 0 gives 0.
std::uint32_t rowStride(std::uint32_t width, std::uint32_t bitsPerPixel,
                        std::uint32_t rowAlignment);

struct RowGeometry {
  std::uint32_t stride;      // bytes from the start of a row to the next
  std::uint32_t pixelBytes;  // leading bytes of a row that carry pixels
  std::uint32_t blockBytes;  // stride x height
};

// Works out the geometry of `height` rows of `width` pixels.  Returns false,
// leaving `geometry` unspecified, when a byte count of it does not fit 32
// bits or when the stride rule gives rows shorter than their pixels (as
// alignment 0 does): such rows would overlap, and a walk over them would
// read and write the wrong bytes.
bool checkedRowGeometry(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel,
                        std::uint32_t rowAlignment, RowGeometry& geometry);

}  // namespace engine
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_ROWSTRIDE_H
