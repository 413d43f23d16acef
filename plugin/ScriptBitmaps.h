// The script's bitmaps as the script functions handle them: the "LBitmap"
// argument held for the length of a call, the new bitmap that
// "BackgroundRemoval" hands back, a whole-bitmap copy, and the row walk that
// the engine is given for a host bitmap.  pushBitmap, declared in the
// host-facing LBitmap.h, is defined with them.
#ifndef NUV_PLUGIN_SCRIPTBITMAPS_H
#define NUV_PLUGIN_SCRIPTBITMAPS_H

#include <cstdint>

extern "C" {
#include <lua.h>
}

class BitmapBuffer;

// A bitmap argument that the call holds.  Once popped, the userdata is no
// longer on the call's stack, and a collection (run by any Lua code: a
// status callback, an allocation) could finalise it while the call still
// reads its bitmap; the registry reference keeps it from the collector.
struct BitmapArgument {
  BitmapBuffer* bitmap;  // the handle's BitmapBuffer pointer; may be null
  int reference;         // in LUA_REGISTRYINDEX, until ReleaseBitmapArgument
};

// Takes the "LBitmap" at the top of the stack, references it in the
// registry and pops it.  Raises the interpreter's argument error when the
// value is not an "LBitmap" (and Lua's memory error), so call it before any
// C++ object with a destructor exists.  Returns false, after sending
// functionName:FAIL and with nothing referenced, when no userdata came
// back; true otherwise.  The bitmap stays the host's.
bool ReadBitmapArgument(lua_State* L, const char* functionName, BitmapArgument* argument);

// Drops the reference: from here on the collector may take the argument.
// Call it on every way out once ReadBitmapArgument returned true, when the
// bitmap is no longer used.  May raise Lua's memory error.
void ReleaseBitmapArgument(lua_State* L, const BitmapArgument& argument);

// The output bitmap of "BackgroundRemoval": a BitmapBuffer in a zero-filled
// GlobalAlloc block, as the host's bitmaps are, so that whoever ends up
// owning it releases it the same way: destructor, then GlobalFree.
//
// A new zero-filled bitmap with the source's width, height, stride, format
// and resolution.  Null when the block or the pixels cannot be had; nothing
// is left allocated then.  The caller owns the result.
BitmapBuffer* NewOutputBitmap(const BitmapBuffer& source) noexcept;

// Destroys a bitmap made by NewOutputBitmap and frees its block; null is
// ignored.
void DiscardOutputBitmap(BitmapBuffer* bitmap) noexcept;

// Copies every row of source into output, fill bytes included, in one go.
// Both must have the same stride and height.  False, with nothing copied,
// when either bitmap refuses to lock its rows.
bool CopyPixels(const BitmapBuffer& source, BitmapBuffer& output) noexcept;

// How the engine is to walk the rows of a host bitmap.
//
// The engine knows a row's stride only through its row alignment rule,
// which "BackgroundRemoval" and "GetBkgLevel" feed with the bitmap's fill
// bytes plus one.  That gives back packed rows and many padded ones (70
// grey pixels in rows of 72 or 80 bytes, say), but not every stride a host
// may choose: with 68 grey pixels in rows of 69 bytes the rule gives 68,
// and a walk at that stride would read and write across row ends.
// Such bitmaps are walked one row at a time, where the stride plays no part.
struct RowLayout {
  std::uint32_t rowAlignment;  // for CImageBkgRemoval::Create
  bool rowByRow;               // the engine must be given one row per call
};

// The layout for an 8- or 24-bit `bitmap`: RowFill + 1 when the engine's
// rule gives back the bitmap's own stride with it (or when the stride is
// too short for the pixels, which the engine then refuses), otherwise
// alignment 1 (packed rows) one row at a time.
RowLayout EngineRowLayout(const BitmapBuffer& bitmap) noexcept;

#endif  // NUV_PLUGIN_SCRIPTBITMAPS_H
