// Copying a bitmap's pixels into another of the same geometry.
#ifndef NUV_PLUGIN_PIXELCOPY_H
#define NUV_PLUGIN_PIXELCOPY_H

class BitmapBuffer;

// Copies every row of source into output, fill bytes included, in one go.
// Both must have the same stride and height.  False, with nothing copied,
// when either bitmap refuses to lock its rows.
bool CopyPixels(const BitmapBuffer& source, BitmapBuffer& output) noexcept;

#endif  // NUV_PLUGIN_PIXELCOPY_H
