// The native functions behind the two script functions.  Both return the
// number of their results (1 or 0) and report their outcome through the
// host's CallBack.  Neither lets a C++ exception out, and the only Lua errors
// they raise are the argument errors of their checks and Lua's memory error,
// always at a moment when no C++ object with a destructor is alive.
#ifndef NUV_PLUGIN_SCRIPTFUNCTIONS_H
#define NUV_PLUGIN_SCRIPTFUNCTIONS_H

extern "C" {
#include <lua.h>
}

// BackgroundRemoval(bitmap [, strength]) -> new bitmap | nothing
int ScriptBackgroundRemoval(lua_State* L);

// GetBkgLevel(bitmap) -> proposed strength 0..100 | nothing
int ScriptGetBkgLevel(lua_State* L);

#endif  // NUV_PLUGIN_SCRIPTFUNCTIONS_H
