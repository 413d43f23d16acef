// Host bitmaps as the image engine makes them: a BitmapBuffer constructed in
// a GlobalAlloc block of its own, destroyed in place and the block freed;
// and the bytes of such bitmaps, to fill and to compare.
#ifndef NUV_TESTS_SUPPORT_HOSTBITMAPS_H
#define NUV_TESTS_SUPPORT_HOSTBITMAPS_H

#include <vector>

#include "BitmapBuffer.h"

namespace nuv_test {

// A zero-filled bitmap in a GlobalAlloc block; null when the block or the
// pixels cannot be had or the stride is too short for the row.
BitmapBuffer* NewHostBitmap(unsigned width, unsigned height, unsigned stride, ImageFormat format,
                            int resolution) noexcept;

// Destructor, then GlobalFree; null is ignored.
void DiscardHostBitmap(BitmapBuffer* bitmap) noexcept;

// Bytes from the start of one row to the next for rows without fill.
unsigned PackedStride(unsigned width, ImageFormat format);

// Every byte of the bitmap (stride x height), fill bytes included.
std::vector<unsigned char> BitmapBytes(const BitmapBuffer& bitmap);

// Pixel bytes that run through every tone, (7 x + 13 y + seed) mod 256 for
// byte x of row y, and `fill` in the fill bytes at the row ends.
void FillPattern(BitmapBuffer& bitmap, unsigned seed, unsigned char fill);

// Every pixel byte set to value; fill bytes left alone.
void FillUniform(BitmapBuffer& bitmap, unsigned char value);

}  // namespace nuv_test

#endif  // NUV_TESTS_SUPPORT_HOSTBITMAPS_H
