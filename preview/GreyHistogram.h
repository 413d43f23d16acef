// How many pixels of a page have each grey level, colour pixels by their
// luminance, as the whitening sees them.
#ifndef NUV_PREVIEW_GREYHISTOGRAM_H
#define NUV_PREVIEW_GREYHISTOGRAM_H

#include <array>
#include <cstdint>

#include "ImageIO.h"

namespace nuv {
namespace preview {

using GreyHistogram = std::array<std::uint64_t, 256>;

// Grey pages count their bytes; RGB pixels count at
// Y = (77 R + 150 G + 29 B + 128) >> 8, the luminance that the tone table
// is looked up with.
GreyHistogram HistogramOf(const imageio::Page& page);

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_GREYHISTOGRAM_H
