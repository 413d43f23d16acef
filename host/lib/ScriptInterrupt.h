// Stopping a running script on SIGINT or SIGTERM, as the stock Lua
// interpreter does: the signal handler sets a hook, and the hook raises
// "interrupted!" at the script's next instruction, and within a thousand
// instructions in a coroutine.
//
// While one of the module's script functions is on the call stack, the
// hook holds back: the module runs the script's CallBack in protected mode
// (on worker threads, too) and would swallow the error.  Those runs stop
// through the cancel event instead, and the hook strikes as soon as control
// is back in script code.
#ifndef NUV_HOST_LIB_SCRIPTINTERRUPT_H
#define NUV_HOST_LIB_SCRIPTINTERRUPT_H

extern "C" {
#include <lua.h>
}

namespace nuv {
namespace host {

// The state whose script a signal interrupts; its hook, which the script's
// coroutines inherit, watches for the signal from now on.  Call after the
// module has registered its functions, so that they can be recognised, and
// before the script runs.
void WatchScript(lua_State* L);

// For the signal handler: arms the hook.  Async-signal-safe.
void ArmScriptInterrupt();

// Removes the hook once the script has ended.
void StopWatchingScript();

}  // namespace host
}  // namespace nuv

#endif  // NUV_HOST_LIB_SCRIPTINTERRUPT_H
