// The host's bitmaps: BitmapBuffer objects that live in GlobalAlloc blocks,
// as every bitmap that travels in an "LBitmap" does, so that a bitmap made
// by the host and one made by the module are released the same way.
#ifndef NUV_HOST_LIB_HOSTBITMAP_H
#define NUV_HOST_LIB_HOSTBITMAP_H

#include <cstddef>
#include <memory>

#include "BitmapBuffer.h"
#include "ImageIO.h"

namespace nuv {
namespace host {

// Rows of host bitmaps carry no fill bytes: stride = width x bytes per
// pixel.  The module walks rows of any stride (the engine's row alignment
// where its rule gives the stride back, one row at a time otherwise); packed
// rows are simply the layout the image files come in and go out with.
std::size_t PackedStride(unsigned width, ImageFormat format);

// A zero-filled grey (IMAGE_FORMAT_GRAY8) or RGB (IMAGE_FORMAT_RGB24)
// bitmap.  Throws std::bad_alloc when memory runs out and
// std::invalid_argument for other formats or sizes whose rows do not fit
// 32 bits.
BitmapBuffer* CreateHostBitmap(unsigned width, unsigned height, ImageFormat format, int dpi);

// Destroys the bitmap and frees its block; null is ignored.
void DiscardHostBitmap(BitmapBuffer* bitmap) noexcept;

// Copies a decoded page into a new host bitmap (grey -> GRAY8, RGB ->
// RGB24 with c0 = red).  Throws as CreateHostBitmap.
BitmapBuffer* BitmapFromPage(const imageio::Page& page);

// Copies a grey or RGB bitmap, whatever its stride, into a page.  Throws
// imageio::ImageError for other formats and std::bad_alloc.
imageio::Page PageFromBitmap(const BitmapBuffer& bitmap);

// Owns a host bitmap inside C++ code.
struct HostBitmapDeleter {
  void operator()(BitmapBuffer* bitmap) const noexcept { DiscardHostBitmap(bitmap); }
};
using HostBitmapPtr = std::unique_ptr<BitmapBuffer, HostBitmapDeleter>;

}  // namespace host
}  // namespace nuv

#endif  // NUV_HOST_LIB_HOSTBITMAP_H
