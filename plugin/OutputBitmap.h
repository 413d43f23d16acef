// The output bitmap of "BackgroundRemoval": a BitmapBuffer in a zero-filled
// GlobalAlloc block, as the host's bitmaps are, so that whoever ends up
// owning it releases it the same way: destructor, then GlobalFree.
#ifndef NUV_PLUGIN_OUTPUTBITMAP_H
#define NUV_PLUGIN_OUTPUTBITMAP_H

class BitmapBuffer;

// A new zero-filled bitmap with the source's width, height, stride, format
// and resolution.  Null when the block or the pixels cannot be had; nothing
// is left allocated then.  The caller owns the result.
BitmapBuffer* NewOutputBitmap(const BitmapBuffer& source) noexcept;

// Destroys a bitmap made by NewOutputBitmap and frees its block; null is
// ignored.
void DiscardOutputBitmap(BitmapBuffer* bitmap) noexcept;

#endif  // NUV_PLUGIN_OUTPUTBITMAP_H
