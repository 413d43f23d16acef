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
// Strength: a number, truncated and clamped to -100..100 (default 10); NaN
// raises the argument error.  Called from inside a status callback (the
// host's CallBack) it is refused at once with BackgroundRemoval:FAIL.
// Keeps its bitmap argument alive, and marked in use by an open lock, for
// the whole call.
int ScriptBackgroundRemoval(lua_State* L);

// GetBkgLevel(bitmap) -> proposed strength 0..100 | nothing
int ScriptGetBkgLevel(lua_State* L);

// LocalBackgroundRemoval(bitmap [, strength [, mode]])
//   -> new bitmap, "local" | "global", strength | nothing
// Whitens relative to the paper tone that CLocalBkgRemoval maps across the
// page, so that shaded paper (a gutter, a phone photo's corner) turns white
// while content keeps its tones.  Strength: as for "BackgroundRemoval", or
// nil / nothing for the map's proposal.  Mode "local" (the default) or
// "auto" (where the map does not suggest the local pass, exactly what
// "GetBkgLevel" and "BackgroundRemoval" give, GetBkgLevel's proposal
// standing for a missing strength).
// The second result says which the page got: "global" also for a page
// with too little paper to map; the third is the strength used.  Statuses,
// progress, cancellation, refusals and the nested-call rule are those of
// "BackgroundRemoval", under this name; the arguments are read by position.
int ScriptLocalBackgroundRemoval(lua_State* L);

#endif  // NUV_PLUGIN_SCRIPTFUNCTIONS_H
