#include "ScriptInterrupt.h"

#include <atomic>

extern "C" {
#include <lauxlib.h>
}

namespace nuv {
namespace host {
namespace {

constexpr int kModuleFunctionCount = 3;
const char* const kModuleFunctionNames[kModuleFunctionCount] = {"BackgroundRemoval", "GetBkgLevel",
                                                                "LocalBackgroundRemoval"};

// A coroutine takes its hook from the thread that creates it, at its
// creation, and the signal handler reaches no thread but the script's main
// one: a coroutine made before the signal would run on unhooked, and a
// script that drives its work from one would not stop.  So every thread of
// the script carries a sparse count hook from the start, which strikes once
// the handler has set the flag; on the main thread the handler makes it
// strike at the next instruction.
constexpr int kWatchingCount = 1000;

std::atomic<lua_State*> g_watched{nullptr};
std::atomic<bool> g_interrupted{false};
lua_CFunction g_moduleFunctions[kModuleFunctionCount] = {};

bool IsModuleFunction(lua_CFunction function) {
  if (function == nullptr) return false;
  for (lua_CFunction known : g_moduleFunctions) {
    if (known == function) return true;
  }
  return false;
}

bool InsideModuleCall(lua_State* L) {
  lua_Debug frame;
  for (int level = 0; lua_getstack(L, level, &frame) != 0; ++level) {
    lua_getinfo(L, "f", &frame);
    const bool module = IsModuleFunction(lua_tocfunction(L, -1));
    lua_pop(L, 1);
    if (module) return true;
  }
  return false;
}

// Stays set: a script that catches the error meets it again at its next
// instruction (within a thousand in a coroutine).
void InterruptHook(lua_State* L, lua_Debug* /*event*/) {
  if (!g_interrupted.load() || InsideModuleCall(L)) return;
  luaL_error(L, "interrupted!");
}

}  // namespace

void WatchScript(lua_State* L) {
  for (int i = 0; i < kModuleFunctionCount; ++i) {
    lua_getfield(L, LUA_GLOBALSINDEX, kModuleFunctionNames[i]);
    g_moduleFunctions[i] = lua_tocfunction(L, -1);
    lua_pop(L, 1);
  }
  lua_sethook(L, InterruptHook, LUA_MASKCOUNT, kWatchingCount);
  g_watched.store(L);
}

void ArmScriptInterrupt() {
  g_interrupted.store(true);
  lua_State* L = g_watched.load();
  // lua_sethook is the one call that the Lua manual allows from a signal.
  // Instruction counts only: a call hook would also strike inside error
  // handlers, turning the interruption into an error in error handling.
  if (L != nullptr) lua_sethook(L, InterruptHook, LUA_MASKCOUNT, 1);
}

void StopWatchingScript() {
  lua_State* L = g_watched.exchange(nullptr);
  if (L != nullptr) lua_sethook(L, nullptr, 0, 0);
}

}  // namespace host
}  // namespace nuv
