/*
 * Builds a ready Lua state in two stages: the registrations that may raise run under lua_cpcall,
 * then the plugin is loaded. A LuaStatePtr holds the state throughout, so an early return with an
 * error text also closes it.
 */
#include "HostEngine.h"

#include "LuaBitmapType.h"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace nuv {
namespace host {
namespace {

// The parts of the set-up that may raise Lua errors, run in protected mode.
int SetUpInProtectedMode(lua_State* L) {
  const EngineOptions* options = static_cast<const EngineOptions*>(lua_touserdata(L, 1));
  luaL_openlibs(L);
  RegisterBitmapType(L, options->pixelLimit);
  RegisterCallBack(L, options->board);
  return 0;
}

}  // namespace

LuaStatePtr OpenEngine(const EngineOptions& options, std::string& error) {
  LuaStatePtr state(luaL_newstate());
  if (!state) {
    error = "cannot create a Lua state (out of memory)";
    return nullptr;
  }
  // lua_cpcall takes a non-const void pointer, hence the copy; the set-up function finds it as
  // light userdata at index 1.
  EngineOptions copy = options;
  if (lua_cpcall(state.get(), SetUpInProtectedMode, &copy) != 0) {
    const char* message = lua_tostring(state.get(), -1);
    error = std::string("cannot set up the Lua state: ") + (message != nullptr ? message : "?");
    return nullptr;
  }
  if (!LoadPlugin(state.get(), options.plugin, error)) return nullptr;
  return state;
}

}  // namespace host
}  // namespace nuv
