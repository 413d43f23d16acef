// One pixel at a time: grey through the table; colour moved by the change
// the table makes to its luminance, or replaced where that is white or black.
#include <algorithm>

#include "EngineReference.h"

namespace nuv_test {
namespace {

void mapColourPixel(const unsigned char table[256], const unsigned char* in, unsigned char* out) {
  const int luminance = (77 * in[0] + 150 * in[1] + 29 * in[2] + 128) >> 8;
  const int tone = table[luminance];
  for (int c = 0; c < 3; ++c) {
    int value = std::clamp(in[c] + tone - luminance, 0, 255);
    if (tone == 255) value = 255;
    if (tone == 0) value = 0;
    out[c] = static_cast<unsigned char>(value);
  }
}

}  // namespace

void referenceApplyRow(const unsigned char table[256], unsigned bitsPerPixel,
                       const unsigned char* src, unsigned char* dst, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) {
    if (bitsPerPixel == 8) {
      dst[x] = table[src[x]];
    } else {
      mapColourPixel(table, src + 3 * std::size_t{x}, dst + 3 * std::size_t{x});
    }
  }
}

void referenceApplyPage(const unsigned char table[256], unsigned bitsPerPixel, std::uint32_t width,
                        std::uint32_t height, std::uint32_t stride, const unsigned char* src,
                        unsigned char* dst) {
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::size_t start = std::size_t{y} * stride;
    referenceApplyRow(table, bitsPerPixel, src + start, dst + start, width);
  }
}

}  // namespace nuv_test
