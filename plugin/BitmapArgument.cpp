// Reading an "LBitmap" argument, as both script functions do.

#include "BitmapArgument.h"

#include "LBitmap.h"
#include "OutputStuff.h"

extern "C" {
#include <lauxlib.h>
}

// The checks come first and may raise; nothing with a destructor exists yet.
bool ReadBitmapArgument(lua_State* L, const char* functionName, BitmapBuffer** bitmap) {
  luaL_checktype(L, -1, LUA_TUSERDATA);
  LBitmap* handle = static_cast<LBitmap*>(luaL_checkudata(L, -1, LBITMAP_TYPE_NAME));
  if (handle == nullptr) {
    OutputError("##err_argumrnt_not_LBitmap##");
    CallBackFail(functionName, L);
    return false;
  }
  lua_settop(L, -2);
  *bitmap = handle->bitmap;
  return true;
}
