/*
 * Makes and frees bitmaps in GlobalAlloc memory and copies pixels between them and imageio pages.
 * Creation and discarding are a pair: a bitmap made here goes back through DiscardHostBitmap, not
 * plain delete. Only 8-bit grey and 24-bit RGB pass in either direction.
 */
#include "HostBitmap.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "Win32Kernel.h"

namespace nuv {
namespace host {
namespace {

imageio::PixelFormat PageFormatOf(ImageFormat format) {
  switch (format) {
    case IMAGE_FORMAT_GRAY8:
      return imageio::PixelFormat::Grey8;
    case IMAGE_FORMAT_RGB24:
      return imageio::PixelFormat::Rgb24;
    default:
      throw imageio::ImageError("bitmap format " + std::to_string(static_cast<int>(format)) +
                                " is neither grey nor RGB");
  }
}

}  // namespace

// Rows have no padding: 5 RGB pixels take 15 bytes, not 16.
std::size_t PackedStride(unsigned width, ImageFormat format) {
  return std::size_t{width} * (BitsPerPixel(format) / 8);
}

BitmapBuffer* CreateHostBitmap(unsigned width, unsigned height, ImageFormat format, int dpi) {
  if (format != IMAGE_FORMAT_GRAY8 && format != IMAGE_FORMAT_RGB24) {
    throw std::invalid_argument("host bitmaps are grey or RGB");
  }
  const std::size_t stride = PackedStride(width, format);
  // Checked before the stride is narrowed to unsigned below; for RGB the widest row that passes
  // has 1431655765 pixels.
  if (stride > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("bitmap rows too long");
  }
  void* block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(BitmapBuffer));
  if (block == nullptr) throw std::bad_alloc();
  try {
    return new (block)
        BitmapBuffer(width, height, static_cast<unsigned>(stride), format, dpi, 0, nullptr, true);
  } catch (...) {
    // A constructor that throws leaves no object to destroy, only the raw block to give back.
    GlobalFree(block);
    throw;
  }
}

void DiscardHostBitmap(BitmapBuffer* bitmap) noexcept {
  if (bitmap == nullptr) return;
  bitmap->~BitmapBuffer();
  GlobalFree(bitmap);
}

BitmapBuffer* BitmapFromPage(const imageio::Page& page) {
  const ImageFormat format =
      page.format == imageio::PixelFormat::Grey8 ? IMAGE_FORMAT_GRAY8 : IMAGE_FORMAT_RGB24;
  // Holds the bitmap until release() hands it to the caller, so an exception from Lock does not
  // leak it.
  std::unique_ptr<BitmapBuffer, HostBitmapDeleter> bitmap(
      CreateHostBitmap(page.width, page.height, format, page.dpi));
  if (page.height > 0) {
    unsigned char* rows = bitmap->Lock(0, page.height);
    // One copy serves all rows because the bitmap was made with the packed stride; it relies on
    // the page's rows being packed too.
    std::memcpy(rows, page.pixels.data(), page.pixels.size());
    bitmap->Unlock(rows);
  }
  return bitmap.release();
}

imageio::Page PageFromBitmap(const BitmapBuffer& bitmap) {
  imageio::Page page = imageio::MakePage(bitmap.width, bitmap.height, PageFormatOf(bitmap.format),
                                         bitmap.resolution);
  if (bitmap.height == 0) return page;
  const unsigned char* rows = bitmap.Lock(0, bitmap.height);
  for (unsigned y = 0; y < bitmap.height; ++y) {
    // Copied row by row, since a bitmap from elsewhere may have a stride longer than the page's
    // row.
    std::memcpy(page.row(y), rows + std::size_t{y} * bitmap.stride, page.rowBytes());
  }
  bitmap.Unlock(rows);
  return page;
}

}  // namespace host
}  // namespace nuv
