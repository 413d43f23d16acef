/*
 * Copies a square out of a page row by row, after moving its corner so that the square stays
 * inside.
 */
#include "PageCrop.h"

#include <algorithm>

namespace nuv {
namespace preview {

imageio::Page CropAround(const imageio::Page& page, std::uint32_t x, std::uint32_t y,
                         std::uint32_t size) {
  const std::uint32_t width = std::min(size, page.width);
  const std::uint32_t height = std::min(size, page.height);
  // The inner min stops the unsigned subtraction from wrapping near the left edge; the outer one
  // handles the right: width 100, size 40, x 90 gives min(70, 60) = 60.
  const std::uint32_t left = std::min(x - std::min(x, width / 2), page.width - width);
  const std::uint32_t top = std::min(y - std::min(y, height / 2), page.height - height);
  imageio::Page crop = imageio::makePage(width, height, page.format, page.dpi);
  const std::size_t offset = left * imageio::bytesPerPixel(page.format);
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* source = page.row(top + row) + offset;
    std::copy(source, source + crop.rowBytes(), crop.row(row));
  }
  return crop;
}

}  // namespace preview
}  // namespace nuv
