/*
 * Runs a Lua state whose CallBack appends to two global tables, which the accessors copy out as
 * strings. Host scripts may replace CallBack or the tables through Run().
 */
#include "LuaHost.h"

#include <stdexcept>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace {

// A chunk loaded with luaL_loadstring carries its own text as its source.
const char RECORDING_CALLBACK[] =
    "statuses, chunks = {}, {}\n"
    "function CallBack(status)\n"
    "  statuses[#statuses + 1] = status\n"
    "  chunks[#chunks + 1] = debug.getinfo(2, 'S').source\n"
    "end\n";

}  // namespace

LuaHost::LuaHost() : L_(luaL_newstate()) {
  if (L_ == nullptr) throw std::runtime_error("no Lua state");
  luaL_openlibs(L_);
  const std::string error = Run(RECORDING_CALLBACK);
  if (!error.empty()) throw std::runtime_error(error);
}

LuaHost::~LuaHost() {
  lua_close(L_);
}

std::string LuaHost::Run(const char* code) {
  const int top = lua_gettop(L_);
  std::string error;
  if (luaL_dostring(L_, code) != 0) error = lua_tostring(L_, -1);
  // Drops the error message or any values the chunk returned. The message must be copied first, as
  // Lua may free a string once it is off the stack.
  lua_settop(L_, top);
  return error;
}

std::vector<std::string> LuaHost::StringList(const char* global) const {
  std::vector<std::string> list;
  lua_getglobal(L_, global);
  if (lua_istable(L_, -1)) {
    const int count = static_cast<int>(lua_objlen(L_, -1));
    for (int i = 1; i <= count; ++i) {
      lua_rawgeti(L_, -1, i);
      const char* text = lua_tostring(L_, -1);
      // lua_tostring gives null for values such as booleans and tables; the marker keeps later
      // entries at their positions.
      list.emplace_back(text != nullptr ? text : "<not a string>");
      lua_pop(L_, 1);
    }
  }
  lua_pop(L_, 1);
  return list;
}
