// Reading an "LBitmap" argument, as both script functions do.

#include "BitmapArgument.h"

#include "LBitmap.h"
#include "OutputStuff.h"

extern "C" {
#include <lauxlib.h>
}

// The checks come first and may raise; nothing with a destructor exists yet.
bool ReadBitmapArgument(lua_State* L, const char* functionName, BitmapArgument* argument) {
  luaL_checktype(L, -1, LUA_TUSERDATA);
  LBitmap* handle = static_cast<LBitmap*>(luaL_checkudata(L, -1, LBITMAP_TYPE_NAME));
  if (handle == nullptr) {
    // "argumrnt" is the host's spelling of this error key, kept byte for byte.
    OutputError("##err_argumrnt_not_LBitmap##");
    CallBackFail(functionName, L);
    return false;
  }
  lua_pushvalue(L, -1);
  argument->reference = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_settop(L, -2);
  argument->bitmap = handle->bitmap;
  return true;
}

void ReleaseBitmapArgument(lua_State* L, const BitmapArgument& argument) {
  luaL_unref(L, LUA_REGISTRYINDEX, argument.reference);
}
