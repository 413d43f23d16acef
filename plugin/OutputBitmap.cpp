// Allocation and release of the output bitmap of "BackgroundRemoval".

#include "OutputBitmap.h"

#include <new>

#include "BitmapBuffer.h"
#include "Win32Kernel.h"

BitmapBuffer* NewOutputBitmap(const BitmapBuffer& source) noexcept {
  void* block = GlobalAlloc(GMEM_ZEROINIT, sizeof(BitmapBuffer));
  if (block == nullptr) return nullptr;
  try {
    return new (block) BitmapBuffer(source.width, source.height, source.stride, source.format,
                                    source.resolution, 0, nullptr, false);
  } catch (...) {  // no pixels, or a geometry the library refuses
    GlobalFree(block);
    return nullptr;
  }
}

// The destructor runs before the block goes: it releases the pixels, which
// freeing the block alone would leak.
void DiscardOutputBitmap(BitmapBuffer* bitmap) noexcept {
  if (bitmap == nullptr) return;
  bitmap->~BitmapBuffer();
  GlobalFree(bitmap);
}
