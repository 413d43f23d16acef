// How the engine is to walk the rows of a host bitmap.
//
// The engine knows a row's stride only through its row alignment rule,
// which "BackgroundRemoval" and "GetBkgLevel" feed with the bitmap's fill
// bytes plus one.  That gives back packed rows and many padded ones (70
// grey pixels in rows of 72 or 80 bytes, say), but not every stride a host
// may choose: with 68 grey pixels in rows of 69 bytes the rule gives 68,
// and a walk at that stride would read and write across row ends.
// Such bitmaps are walked one row at a time, where the stride plays no part.
#ifndef NUV_PLUGIN_ROWLAYOUT_H
#define NUV_PLUGIN_ROWLAYOUT_H

#include <cstdint>

class BitmapBuffer;

struct RowLayout {
  std::uint32_t rowAlignment;  // for CImageBkgRemoval::Create
  bool rowByRow;               // the engine must be given one row per call
};

// The layout for an 8- or 24-bit `bitmap`: RowFill + 1 when the engine's
// rule gives back the bitmap's own stride with it (or when the stride is
// too short for the pixels, which the engine then refuses), otherwise
// alignment 1 (packed rows) one row at a time.
RowLayout EngineRowLayout(const BitmapBuffer& bitmap) noexcept;

#endif  // NUV_PLUGIN_ROWLAYOUT_H
