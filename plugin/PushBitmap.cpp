// Handing a bitmap to the script as a new "LBitmap".

#include "BitmapBuffer.h"
#include "LBitmap.h"

extern "C" {
#include <lauxlib.h>
}

// Lua may raise its memory error in lua_newuserdata and lua_getfield, so no
// C++ object with a destructor lives across those calls; the trace lines
// build and drop theirs in between.
void* pushBitmap(lua_State* L, BitmapBuffer* bitmap) {
  if (bitmap == nullptr) return nullptr;
  LBitmap* handle = static_cast<LBitmap*>(lua_newuserdata(L, sizeof(LBitmap)));
  handle->bitmap = bitmap;
  handle->self = handle;
  LogPushedBitmap(*handle, bitmap, bitmap->width, bitmap->height);
  lua_getfield(L, LUA_REGISTRYINDEX, LBITMAP_TYPE_NAME);
  lua_setmetatable(L, -2);
  return handle;
}
