// Reading an "LBitmap" argument from the top of the Lua stack.
#ifndef NUV_PLUGIN_BITMAPARGUMENT_H
#define NUV_PLUGIN_BITMAPARGUMENT_H

extern "C" {
#include <lua.h>
}

class BitmapBuffer;

// Takes the "LBitmap" at the top of the stack and pops it.  Raises the
// interpreter's argument error when the value is not an "LBitmap", so call
// it before any C++ object with a destructor exists.  Returns false, after
// sending functionName:FAIL, when no userdata came back; true otherwise,
// with *bitmap set to the handle's BitmapBuffer pointer, which may be null.
// The bitmap stays the host's.
bool ReadBitmapArgument(lua_State* L, const char* functionName, BitmapBuffer** bitmap);

#endif  // NUV_PLUGIN_BITMAPARGUMENT_H
