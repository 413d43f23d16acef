// The one entry point the host calls after loading the module.
#ifndef NUV_PLUGIN_PLUGINENTRY_H
#define NUV_PLUGIN_PLUGINENTRY_H

#include "nuv_BkgRemoval_export.h"

extern "C" {
#include <lua.h>

// Registers the globals "BackgroundRemoval", "GetBkgLevel" and
// "LocalBackgroundRemoval" in L and announces itself on stdout.  Returns 0.  Calling it again
// registers the same functions again.  May raise Lua's memory error; keeps no state.
NUV_BKGREMOVAL_EXPORT int register_in_engine(lua_State* L);
}

#endif  // NUV_PLUGIN_PLUGINENTRY_H
