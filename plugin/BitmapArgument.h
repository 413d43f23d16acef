// Reading an "LBitmap" argument from the top of the Lua stack, and keeping
// it for the length of the call.
#ifndef NUV_PLUGIN_BITMAPARGUMENT_H
#define NUV_PLUGIN_BITMAPARGUMENT_H

extern "C" {
#include <lua.h>
}

class BitmapBuffer;

// A bitmap argument that the call holds.  Once popped, the userdata is no
// longer on the call's stack, and a collection (run by any Lua code: a
// status callback, an allocation) could finalise it while the call still
// reads its bitmap; the registry reference keeps it from the collector.
struct BitmapArgument {
  BitmapBuffer* bitmap;  // the handle's BitmapBuffer pointer; may be null
  int reference;         // in LUA_REGISTRYINDEX, until ReleaseBitmapArgument
};

// Takes the "LBitmap" at the top of the stack, references it in the
// registry and pops it.  Raises the interpreter's argument error when the
// value is not an "LBitmap" (and Lua's memory error), so call it before any
// C++ object with a destructor exists.  Returns false, after sending
// functionName:FAIL and with nothing referenced, when no userdata came
// back; true otherwise.  The bitmap stays the host's.
bool ReadBitmapArgument(lua_State* L, const char* functionName, BitmapArgument* argument);

// Drops the reference: from here on the collector may take the argument.
// Call it on every way out once ReadBitmapArgument returned true, when the
// bitmap is no longer used.  May raise Lua's memory error.
void ReleaseBitmapArgument(lua_State* L, const BitmapArgument& argument);

#endif  // NUV_PLUGIN_BITMAPARGUMENT_H
