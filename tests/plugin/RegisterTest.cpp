// register_in_engine: the two globals and the announcement on stdout.
#include <gtest/gtest.h>

#include "PluginEntry.h"
#include "ScriptFunctions.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

// Gives null when the global is missing or is no C function, so a failed registration shows up as
// an unequal pointer in the caller's comparison.
lua_CFunction GlobalFunction(lua_State* L, const char* name) {
  lua_getglobal(L, name);
  const lua_CFunction function = lua_tocfunction(L, -1);
  lua_pop(L, 1);
  return function;
}

// A bare state without the standard libraries is enough for registering. The stack top is compared
// as well, because the caller's stack must come back unchanged.
TEST(RegisterTest, RegistersTheFunctionsAndAnnouncesItself) {
  lua_State* L = luaL_newstate();
  const int top = lua_gettop(L);
  testing::internal::CaptureStdout();
  EXPECT_EQ(register_in_engine(L), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "registered - BackgrowndRemoval plug-in\n");
  EXPECT_EQ(lua_gettop(L), top);
  EXPECT_EQ(GlobalFunction(L, "BackgroundRemoval"), &ScriptBackgroundRemoval);
  EXPECT_EQ(GlobalFunction(L, "GetBkgLevel"), &ScriptGetBkgLevel);
  EXPECT_EQ(GlobalFunction(L, "LocalBackgroundRemoval"), &ScriptLocalBackgroundRemoval);
  lua_close(L);
}

// Setting the global to nil first proves that the second call writes it anew. One capture spans
// both calls, hence the announcement twice in the expected text.
TEST(RegisterTest, RegisteringAgainRestoresTheFunctions) {
  lua_State* L = luaL_newstate();
  testing::internal::CaptureStdout();
  register_in_engine(L);
  lua_pushnil(L);
  lua_setglobal(L, "BackgroundRemoval");
  EXPECT_EQ(register_in_engine(L), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "registered - BackgrowndRemoval plug-in\nregistered - BackgrowndRemoval plug-in\n");
  EXPECT_EQ(GlobalFunction(L, "BackgroundRemoval"), &ScriptBackgroundRemoval);
  lua_close(L);
}

}  // namespace
