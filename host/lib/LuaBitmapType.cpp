// Registration of the "LBitmap" type, handles, and the plain accessors.
#include "LuaBitmapType.h"

#include <cstdio>
#include <cstring>

#include "HostBitmap.h"
#include "LuaBitmapFunctions.h"

extern "C" {
#include <lauxlib.h>
}

namespace nuv {
namespace host {
namespace {

// Runs when Lua collects a handle: the handle owns its bitmap, whether the
// host or the module made it.  The collector never finds a bitmap with
// open locks (a running call holds its argument), but a script may call
// the finaliser itself, through getmetatable, from the CallBack of a call
// that reads the bitmap: as with release, the bitmap then stays, and it
// cannot raise, as a real collection must not.
int BitmapCollect(lua_State* L) {
  LBitmap* handle = ToBitmapHandle(L, 1);
  if (handle != nullptr && handle->bitmap != nullptr && handle->bitmap->OpenLocks() == 0) {
    DiscardHostBitmap(handle->bitmap);
    handle->bitmap = nullptr;
  }
  return 0;
}

const luaL_Reg kMethods[] = {
    {"width", BitmapWidth},   {"height", BitmapHeight},
    {"format", BitmapFormat}, {"resolution", BitmapResolution},
    {"get", BitmapGet},       {"set", BitmapSet},
    {"save", BitmapSave},     {"release", BitmapRelease},
    {nullptr, nullptr},
};

void RegisterMetatable(lua_State* L) {
  luaL_newmetatable(L, LBITMAP_TYPE_NAME);
  lua_pushcfunction(L, BitmapCollect);
  lua_setfield(L, -2, "__gc");
  lua_pushcfunction(L, BitmapToString);
  lua_setfield(L, -2, "__tostring");
  lua_newtable(L);
  luaL_register(L, nullptr, kMethods);
  lua_setfield(L, -2, "__index");
  lua_pop(L, 1);
}

// Functions of the global table; the ones that create bitmaps carry the
// pixel limit as their upvalue.
void RegisterGlobalTable(lua_State* L, std::uint64_t pixelLimit) {
  lua_newtable(L);
  lua_pushnumber(L, static_cast<lua_Number>(pixelLimit));
  lua_pushcclosure(L, BitmapRead, 1);
  lua_setfield(L, -2, "read");
  lua_pushnumber(L, static_cast<lua_Number>(pixelLimit));
  lua_pushcclosure(L, BitmapNew, 1);
  lua_setfield(L, -2, "new");
  lua_pushcfunction(L, BitmapPages);
  lua_setfield(L, -2, "pages");
  lua_pushcfunction(L, BitmapSaveList);
  lua_setfield(L, -2, "save");
  lua_setfield(L, LUA_GLOBALSINDEX, "LBitmap");
}

}  // namespace

void RegisterBitmapType(lua_State* L, std::uint64_t pixelLimit) {
  RegisterMetatable(L);
  RegisterGlobalTable(L, pixelLimit);
}

LBitmap* PushEmptyBitmap(lua_State* L) {
  LBitmap* handle = static_cast<LBitmap*>(lua_newuserdata(L, sizeof(LBitmap)));
  handle->bitmap = nullptr;
  handle->self = handle;
  luaL_getmetatable(L, LBITMAP_TYPE_NAME);
  lua_setmetatable(L, -2);
  return handle;
}

LBitmap* ToBitmapHandle(lua_State* L, int index) {
  void* block = lua_touserdata(L, index);
  if (block == nullptr || !lua_getmetatable(L, index)) return nullptr;
  luaL_getmetatable(L, LBITMAP_TYPE_NAME);
  const bool isBitmap = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return isBitmap ? static_cast<LBitmap*>(block) : nullptr;
}

void CopyErrorText(char* buffer, const char* text) noexcept {
  std::snprintf(buffer, kErrorTextCapacity, "%s", text != nullptr ? text : "unknown error");
}

BitmapBuffer* CheckLiveBitmap(lua_State* L, int index) {
  LBitmap* handle = static_cast<LBitmap*>(luaL_checkudata(L, index, LBITMAP_TYPE_NAME));
  if (handle->bitmap == nullptr) luaL_error(L, "bitmap has been released");
  return handle->bitmap;
}

double PixelLimitUpvalue(lua_State* L) {
  return lua_tonumber(L, lua_upvalueindex(1));
}

int BitmapWidth(lua_State* L) {
  lua_pushnumber(L, CheckLiveBitmap(L, 1)->width);
  return 1;
}

int BitmapHeight(lua_State* L) {
  lua_pushnumber(L, CheckLiveBitmap(L, 1)->height);
  return 1;
}

int BitmapFormat(lua_State* L) {
  const BitmapBuffer* bitmap = CheckLiveBitmap(L, 1);
  switch (bitmap->format) {
    case IMAGE_FORMAT_GRAY8:
      lua_pushliteral(L, "grey");
      break;
    case IMAGE_FORMAT_RGB24:
      lua_pushliteral(L, "rgb");
      break;
    default:
      lua_pushfstring(L, "format %d", static_cast<int>(bitmap->format));
      break;
  }
  return 1;
}

int BitmapResolution(lua_State* L) {
  lua_pushnumber(L, CheckLiveBitmap(L, 1)->resolution);
  return 1;
}

// A bitmap with open locks is being read or written: by a running call of
// the module, from whose CallBack this may come.  Freeing it there would
// pull the pixels from under the call; the script may release it once the
// call has returned, and the collector takes it in any case.
int BitmapRelease(lua_State* L) {
  LBitmap* handle = static_cast<LBitmap*>(luaL_checkudata(L, 1, LBITMAP_TYPE_NAME));
  if (handle->bitmap != nullptr && handle->bitmap->OpenLocks() != 0) {
    return luaL_error(L, "bitmap is in use by a running call; release it once the call returns");
  }
  DiscardHostBitmap(handle->bitmap);
  handle->bitmap = nullptr;
  return 0;
}

int BitmapToString(lua_State* L) {
  LBitmap* handle = static_cast<LBitmap*>(luaL_checkudata(L, 1, LBITMAP_TYPE_NAME));
  const BitmapBuffer* bitmap = handle->bitmap;
  if (bitmap == nullptr) {
    lua_pushfstring(L, "LBitmap (released): %p", handle->self);
  } else {
    lua_pushfstring(L, "LBitmap %dx%d format %d, %d dpi: %p", static_cast<int>(bitmap->width),
                    static_cast<int>(bitmap->height), static_cast<int>(bitmap->format),
                    bitmap->resolution, handle->self);
  }
  return 1;
}

}  // namespace host
}  // namespace nuv
