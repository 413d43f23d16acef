// Registration of the script functions in the host's Lua state.

#include <iostream>

#include "PluginEntry.h"
#include "ScriptFunctions.h"

int register_in_engine(lua_State* L) {
  lua_pushcclosure(L, ScriptBackgroundRemoval, 0);
  lua_setfield(L, LUA_GLOBALSINDEX, "BackgroundRemoval");
  lua_pushcclosure(L, ScriptGetBkgLevel, 0);
  lua_setfield(L, LUA_GLOBALSINDEX, "GetBkgLevel");
  lua_pushcclosure(L, ScriptLocalBackgroundRemoval, 0);
  lua_setfield(L, LUA_GLOBALSINDEX, "LocalBackgroundRemoval");
  try {
    // "Backgrownd": the announcement hosts look for, spelled as they expect it.
    std::cout << "registered - BackgrowndRemoval plug-in" << std::endl;
  } catch (...) {  // a host may have turned on stream exceptions
  }
  return 0;
}
