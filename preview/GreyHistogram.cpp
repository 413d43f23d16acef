/*
 * Tallies a page in one pass, taking its pixels as packed without gaps between rows.
 */
#include "GreyHistogram.h"

namespace nuv {
namespace preview {

GreyHistogram HistogramOf(const imageio::Page& page) {
  GreyHistogram counts{};
  const std::size_t pixels = static_cast<std::size_t>(page.width) * page.height;
  const std::uint8_t* p = page.pixels.data();
  if (page.format == imageio::PixelFormat::Grey8) {
    for (std::size_t i = 0; i < pixels; ++i) ++counts[p[i]];
    return counts;
  }
  for (std::size_t i = 0; i < pixels; ++i, p += 3) {
    // The weights sum to 256, so white gives (65280 + 128) >> 8 = 255, the last valid index.
    const unsigned luminance = (77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8;
    ++counts[luminance];
  }
  return counts;
}

}  // namespace preview
}  // namespace nuv
