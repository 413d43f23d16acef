/*
 * Computes the padded byte length of pixel rows and refuses sizes that overflow 32 bits, testing
 * in 64-bit arithmetic before the 32-bit stride formula runs.
 */
#include "RowStride.h"

#include <cstdint>
#include <limits>

namespace nuv {
namespace engine {
namespace {

constexpr std::uint64_t kLargest32 = std::numeric_limits<std::uint32_t>::max();

bool fits32(std::uint64_t value) {
  return value <= kLargest32;
}

}  // namespace

bool isSupportedDepth(std::uint32_t bitsPerPixel) {
  return bitsPerPixel == 8 || bitsPerPixel == 24;
}

std::uint32_t rowStride(std::uint32_t width, std::uint32_t bitsPerPixel,
                        std::uint32_t rowAlignment) {
  // For power-of-two alignments, adding k and masking rounds up: 10 pixels of 24 bits aligned to 4
  // give (240 + 31) >> 3 = 33, masked to 32.
  const std::uint32_t k = 8U * rowAlignment - 1U;
  return ((width * bitsPerPixel + k) >> 3) & (~k >> 3);
}

bool checkedRowGeometry(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel,
                        std::uint32_t rowAlignment, RowGeometry& geometry) {
  const std::uint64_t rowBits = std::uint64_t{width} * bitsPerPixel;
  const std::uint32_t k = 8U * rowAlignment - 1U;
  // Must precede rowStride, whose 32-bit sum would wrap silently.
  if (!fits32(rowBits) || !fits32(rowBits + k)) return false;

  geometry.stride = rowStride(width, bitsPerPixel, rowAlignment);
  geometry.pixelBytes = static_cast<std::uint32_t>(rowBits >> 3);
  if (geometry.stride < geometry.pixelBytes) return false;

  const std::uint64_t blockBytes = std::uint64_t{geometry.stride} * height;
  // On this failure stride and pixelBytes are already overwritten, so callers may use geometry
  // only after true.
  if (!fits32(blockBytes)) return false;
  geometry.blockBytes = static_cast<std::uint32_t>(blockBytes);
  return true;
}

}  // namespace engine
}  // namespace nuv
