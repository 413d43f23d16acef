/*
 * Makes and destroys BitmapBuffer objects in GlobalAlloc blocks, and fills or copies their bytes
 * between Lock and Unlock. The fill functions separate the pixel bytes of a row from the fill
 * bytes up to its stride.
 */
#include "HostBitmaps.h"

#include <cstring>
#include <new>

#include "Win32Kernel.h"

namespace nuv_test {

BitmapBuffer* NewHostBitmap(unsigned width, unsigned height, unsigned stride, ImageFormat format,
                            int resolution) noexcept {
  void* block = GlobalAlloc(GPTR, sizeof(BitmapBuffer));
  if (block == nullptr) return nullptr;
  try {
    // The object is constructed inside the block, so a throwing constructor leaves the block to be
    // freed below; catching everything also keeps the noexcept promise.
    return new (block) BitmapBuffer(width, height, stride, format, resolution, 0, nullptr, true);
  } catch (...) {  // bad_alloc or a stride too short for the row
    GlobalFree(block);
    return nullptr;
  }
}

void DiscardHostBitmap(BitmapBuffer* bitmap) noexcept {
  if (bitmap == nullptr) return;
  // Placement new calls for an explicit destructor call, and it must come before the block is
  // freed.
  bitmap->~BitmapBuffer();
  GlobalFree(bitmap);
}

unsigned PackedStride(unsigned width, ImageFormat format) {
  // Partial bytes round up: 10 pixels of 1 bit give 2.
  return (width * BitsPerPixel(format) + 7) / 8;
}

std::vector<unsigned char> BitmapBytes(const BitmapBuffer& bitmap) {
  const std::size_t size = std::size_t{bitmap.stride} * bitmap.height;
  std::vector<unsigned char> bytes(size);
  const unsigned char* rows = bitmap.Lock(0, bitmap.height);
  // If Lock gives null, the result stays all zeros at full size.
  if (rows != nullptr && size != 0) std::memcpy(bytes.data(), rows, size);
  bitmap.Unlock(rows);
  return bytes;
}

namespace {

std::size_t PixelBytesPerRow(const BitmapBuffer& bitmap) {
  return (std::size_t{bitmap.width} * BitsPerPixel(bitmap.format) + 7) / 8;
}

}  // namespace

void FillPattern(BitmapBuffer& bitmap, unsigned seed, unsigned char fill) {
  const std::size_t rowBytes = PixelBytesPerRow(bitmap);
  unsigned char* rows = bitmap.Lock(0, bitmap.height);
  for (std::size_t y = 0; y < bitmap.height; ++y) {
    unsigned char* row = rows + y * bitmap.stride;
    for (std::size_t x = 0; x < bitmap.stride; ++x) {
      // With seed 0, byte 3 of row 2 is 21 + 26 = 47.
      row[x] = x < rowBytes ? static_cast<unsigned char>((7 * x + 13 * y + seed) & 0xFF) : fill;
    }
  }
  bitmap.Unlock(rows);
}

void FillUniform(BitmapBuffer& bitmap, unsigned char value) {
  const std::size_t rowBytes = PixelBytesPerRow(bitmap);
  unsigned char* rows = bitmap.Lock(0, bitmap.height);
  for (std::size_t y = 0; y < bitmap.height; ++y) {
    std::memset(rows + y * bitmap.stride, value, rowBytes);
  }
  bitmap.Unlock(rows);
}

}  // namespace nuv_test
