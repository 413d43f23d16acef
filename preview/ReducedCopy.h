// The reduced copy of a page that the before/after view works on, so that
// the view follows the strength slider without whitening the full page.
#ifndef NUV_PREVIEW_REDUCEDCOPY_H
#define NUV_PREVIEW_REDUCEDCOPY_H

#include <cstdint>

#include "ImageIO.h"

namespace nuv {
namespace preview {

constexpr std::uint32_t kViewLongSide = 1200;

// Width and height of the reduced copy: the page's own when its longer side
// is at most longSide, otherwise scaled so that the longer side is
// longSide, each side at least 1 pixel.
struct Size {
  std::uint32_t width;
  std::uint32_t height;
};
Size ReducedSize(std::uint32_t width, std::uint32_t height, std::uint32_t longSide);

// A copy of the page, grey or RGB as the page, reduced to ReducedSize by
// averaging the box of source pixels under each target pixel (each channel
// rounded to nearest), so that thin strokes fade rather than vanish.
// Throws std::bad_alloc.
imageio::Page ReducedCopy(const imageio::Page& page, std::uint32_t longSide = kViewLongSide);

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_REDUCEDCOPY_H
