// The full-resolution square that the 1:1 view shows.
#ifndef NUV_PREVIEW_PAGECROP_H
#define NUV_PREVIEW_PAGECROP_H

#include <cstdint>

#include "ImageIO.h"

namespace nuv {
namespace preview {

// The square of side `size` centred on x, y (which lie inside the page),
// moved inside the page where it would stick out, and cut to the page's
// width or height where the page is smaller.  Throws std::bad_alloc.
imageio::Page CropAround(const imageio::Page& page, std::uint32_t x, std::uint32_t y,
                         std::uint32_t size);

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_PAGECROP_H
