// Delivery of one status string to the host script's CallBack.

#include "CallBackNesting.h"
#include "OutputStuff.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

// Callbacks nest when the host's CallBack calls a script function that
// reports in turn; each thread counts its own.
thread_local int statusCallBackDepth = 0;

}  // namespace

bool InsideStatusCallBack() noexcept {
  return statusCallBackDepth != 0;
}

// The host learns the status or not; either way the script function that
// reports goes on, and its Lua stack is exactly as before.  Both loading and
// calling are protected, so no Lua error can jump out of here.  The message
// is put between quotes unescaped: callers only pass the module's own
// status texts, which hold no quote, backslash or line break.
void RunCallBack(lua_State* L, const char* message) {
  const int top = lua_gettop(L);
  char chunk[MESSAGE_BUFFER_SIZE] = "CallBack('";
  // A cut chunk leaves its string or call open and so does not compile:
  // a status that does not fit is reported here and never half delivered.
  if (AppendMessage(chunk, message) >= MESSAGE_BUFFER_SIZE) OutputError("String too long");
  if (AppendMessage(chunk, "')") >= MESSAGE_BUFFER_SIZE) OutputError("String too long");
  // The load counts as inside the callback too: its allocations may make
  // the collector run finalisers of the script's, which may call the
  // script functions while this thread holds the status lock.
  ++statusCallBackDepth;
  if (luaL_loadstring(L, chunk) == 0) lua_pcall(L, 0, LUA_MULTRET, 0);
  --statusCallBackDepth;
  lua_settop(L, top);
}
