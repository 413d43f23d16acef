// The Lua C functions behind the "LBitmap" type, grouped by the file that
// defines them.  Internal to the host library.
//
// Every function checks its arguments first, through the auxiliary library
// (which may raise), and only then calls into C++, through wrappers that
// catch every exception and report into a fixed buffer.  So no C++
// exception leaves a function, and no Lua error is raised while a C++
// object with a destructor is alive.
#ifndef NUV_HOST_LIB_LUABITMAPFUNCTIONS_H
#define NUV_HOST_LIB_LUABITMAPFUNCTIONS_H

#include <cstddef>

#include "BitmapBuffer.h"
#include "LBitmap.h"

namespace nuv {
namespace host {

// Room for an error text handed from C++ to Lua.
constexpr std::size_t kErrorTextCapacity = 1024;

// Copies text into a kErrorTextCapacity buffer, cut if need be.
void CopyErrorText(char* buffer, const char* text) noexcept;

// The live bitmap of the "LBitmap" argument at index; raises an argument
// error for another value and an error for a released bitmap.
BitmapBuffer* CheckLiveBitmap(lua_State* L, int index);

// The pixel limit kept as upvalue 1 of the functions that create bitmaps.
double PixelLimitUpvalue(lua_State* L);

// LuaBitmapFiles.cpp
int BitmapRead(lua_State* L);
int BitmapPages(lua_State* L);
int BitmapSaveList(lua_State* L);
int BitmapSave(lua_State* L);

// LuaBitmapPixels.cpp
int BitmapNew(lua_State* L);
int BitmapGet(lua_State* L);
int BitmapSet(lua_State* L);

// LuaBitmapType.cpp
int BitmapWidth(lua_State* L);
int BitmapHeight(lua_State* L);
int BitmapFormat(lua_State* L);
int BitmapResolution(lua_State* L);
int BitmapRelease(lua_State* L);
int BitmapToString(lua_State* L);

}  // namespace host
}  // namespace nuv

#endif  // NUV_HOST_LIB_LUABITMAPFUNCTIONS_H
