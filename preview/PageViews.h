// What the page shows of an opened page besides the whitening: the reduced
// copy that the before/after view works on, the histogram of its grey levels
// and the full-resolution square of the 1:1 view.
#ifndef NUV_PREVIEW_PAGEVIEWS_H
#define NUV_PREVIEW_PAGEVIEWS_H

#include <array>
#include <cstdint>

#include "ImageIO.h"
#include "LocalBkgRemoval.h"

namespace nuv {
namespace preview {

// The reduced copy, so that the view follows the strength slider without
// whitening the full page.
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

// How many pixels of a page have each grey level, colour pixels by their
// luminance, as the whitening sees them.
using GreyHistogram = std::array<std::uint64_t, 256>;

// Grey pages count their bytes; RGB pixels count at
// Y = (77 R + 150 G + 29 B + 128) >> 8, the luminance that the tone table
// is looked up with.
GreyHistogram HistogramOf(const imageio::Page& page);

// The full-resolution square that the 1:1 view shows.
// The square of side `size` centred on x, y (which lie inside the page),
// moved inside the page where it would stick out, and cut to the page's
// width or height where the page is smaller.
struct Square {
  std::uint32_t left, top, width, height;
};
Square SquareAround(const imageio::Page& page, std::uint32_t x, std::uint32_t y,
                    std::uint32_t size);
// Its pixels, from a page or from the rows square.top.. of a page given as
// `rows`.  Throws std::bad_alloc.
imageio::Page Cut(const imageio::Page& rows, const Square& square, std::uint32_t firstRow);
imageio::Page CropAround(const imageio::Page& page, std::uint32_t x, std::uint32_t y,
                         std::uint32_t size);

// A picture of the local whitening's paper map at width x height pixels
// over a page of pageWidth x pageHeight: each block in its paper tone
// (grey), the blocks whose tone was filled in from the paper around them
// (text, photos, tint boxes) tinted orange.  RGB.  Throws std::bad_alloc.
imageio::Page PaperMapPicture(const CLocalBkgRemoval& map, std::uint32_t pageWidth,
                              std::uint32_t pageHeight, std::uint32_t width, std::uint32_t height);

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_PAGEVIEWS_H
