// The script's handle of a host bitmap: a full userdata of the registry type
// "LBitmap" whose first word points to the BitmapBuffer and whose second word
// holds the userdata block's own address (the bitmap's identity in traces).
// The host defines the metatable; the module only reads and pushes handles.
#ifndef IMAGEENGINE_LBITMAP_H
#define IMAGEENGINE_LBITMAP_H

#include <cstdint>

#include "OutputStuff.h"

extern "C" {
#include <lua.h>
}

class BitmapBuffer;

// Registry key of the metatable.
#define LBITMAP_TYPE_NAME "LBitmap"

struct LBitmap {
  BitmapBuffer* bitmap;
  void* self;
};

// The three trace lines of pushBitmap, each tested and written by itself,
// from this header, whose position they carry: the handle's identity, the
// bitmap's address, its width and height.
inline void LogPushedBitmap(const LBitmap& handle, const void* bitmap, unsigned width,
                            unsigned height) {
  NUV_LOG_LINE(log4cplus::DEBUG_LOG_LEVEL,
               "pushBitmap : " << reinterpret_cast<std::intptr_t>(handle.self));
  NUV_LOG_LINE(log4cplus::DEBUG_LOG_LEVEL, "pushBitmap image : " << bitmap);
  NUV_LOG_LINE(log4cplus::DEBUG_LOG_LEVEL, "pushBitmap image w,h: " << width << " " << height);
}

// Pushes a new "LBitmap" for bitmap and returns the userdata block, or
// returns null and pushes nothing when bitmap is null.  May raise Lua's
// memory error, so call it with no C++ object with a destructor alive.
void* pushBitmap(lua_State* L, BitmapBuffer* bitmap);

#endif  // IMAGEENGINE_LBITMAP_H
