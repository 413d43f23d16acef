// The script's handle of a host bitmap: a full userdata of the registry type
// "LBitmap" whose first word points to the BitmapBuffer and whose second word
// holds the userdata block's own address (the bitmap's identity in traces).
// The host defines the metatable; the module only reads and pushes handles.
#ifndef IMAGEENGINE_LBITMAP_H
#define IMAGEENGINE_LBITMAP_H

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

// Pushes a new "LBitmap" for bitmap and returns the userdata block, or
// returns null and pushes nothing when bitmap is null.  May raise Lua's
// memory error, so call it with no C++ object with a destructor alive.
void* pushBitmap(lua_State* L, BitmapBuffer* bitmap);

#endif  // IMAGEENGINE_LBITMAP_H
