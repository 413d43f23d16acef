#include "ScriptRunner.h"

#include <cstring>

#include "ScriptInterrupt.h"

extern "C" {
#include <lauxlib.h>
}

namespace nuv {
namespace imageengine {
namespace {

struct CommandLine {
  int argc;
  char** argv;
  int scriptIndex;
};

int BuildArgTable(lua_State* L) {
  const CommandLine* line = static_cast<const CommandLine*>(lua_touserdata(L, 1));
  lua_createtable(L, line->argc - line->scriptIndex, line->scriptIndex + 1);
  for (int i = 0; i < line->argc; ++i) {
    lua_pushstring(L, line->argv[i]);
    lua_rawseti(L, -2, i - line->scriptIndex);
  }
  lua_setfield(L, LUA_GLOBALSINDEX, "arg");
  return 0;
}

// Message handler: the error text with a traceback of where it was raised.
int Traceback(lua_State* L) {
  // An interruption has reached the top; let nothing strike again here.
  lua_sethook(L, nullptr, 0, 0);
  if (!lua_isstring(L, 1)) {
    if (!lua_isnoneornil(L, 1) && luaL_callmeta(L, 1, "__tostring")) return 1;
    lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    return 1;
  }
  lua_getfield(L, LUA_GLOBALSINDEX, "debug");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return 1;
  }
  lua_getfield(L, -1, "traceback");
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 2);
    return 1;
  }
  lua_pushvalue(L, 1);
  lua_pushinteger(L, 2);
  lua_call(L, 2, 1);
  return 1;
}

void TakeMessage(lua_State* L, std::string& message) {
  const char* text = lua_tostring(L, -1);
  message = text != nullptr ? text : "(error object is not a string)";
  lua_pop(L, 1);
}

// Everything that may raise runs in here, in protected mode: an error of
// loading or running the script is raised again, already with its
// traceback, for RunScript to collect.
int LaunchScript(lua_State* L) {
  const CommandLine* line = static_cast<const CommandLine*>(lua_touserdata(L, 1));
  lua_pushcfunction(L, BuildArgTable);
  lua_pushlightuserdata(L, lua_touserdata(L, 1));
  lua_call(L, 1, 0);
  lua_pushcfunction(L, Traceback);
  const int handler = lua_gettop(L);
  const char* script = line->argv[line->scriptIndex];
  if (luaL_loadfile(L, std::strcmp(script, "-") == 0 ? nullptr : script) != 0) lua_error(L);
  const int arguments = line->argc - line->scriptIndex - 1;
  luaL_checkstack(L, arguments, "too many script arguments");
  for (int i = line->scriptIndex + 1; i < line->argc; ++i) lua_pushstring(L, line->argv[i]);
  host::WatchScript(L);
  if (lua_pcall(L, arguments, 0, handler) != 0) lua_error(L);
  return 0;
}

}  // namespace

ScriptOutcome RunScript(lua_State* L, int argc, char** argv, int scriptIndex,
                        std::string& message) {
  CommandLine line{argc, argv, scriptIndex};
  const int status = lua_cpcall(L, LaunchScript, &line);
  host::StopWatchingScript();
  if (status != 0) {
    TakeMessage(L, message);
    return ScriptOutcome::Failed;
  }
  return ScriptOutcome::Finished;
}

}  // namespace imageengine
}  // namespace nuv
