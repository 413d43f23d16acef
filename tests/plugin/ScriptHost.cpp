/*
 * Gives a test a Lua state that stands in for the image engine, with bitmaps going in and results
 * coming out through Lua globals. The constructor registers the handle type with its finaliser and
 * loads a CallBack that records statuses; after that, bitmaps are added under a name, chunks are
 * run, and results are read back by name. Lua owns the bitmaps, so a pointer or reference to one
 * holds only while its handle is uncollected and the host lives. The free functions at the end
 * read and fill pixel memory between Lock and Unlock.
 */
#include "ScriptHost.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "LBitmap.h"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace nuv_test {

namespace {

// The host's finaliser: a bitmap in an "LBitmap" lives in a GlobalAlloc
// block, so it is destroyed in place and its block freed.
int CollectBitmap(lua_State* L) {
  // The null test covers handles made by AddEmptyHandle; clearing the pointer afterwards keeps a
  // second run from freeing the block twice.
  auto* handle = static_cast<LBitmap*>(lua_touserdata(L, 1));
  if (handle != nullptr && handle->bitmap != nullptr) {
    handle->bitmap->~BitmapBuffer();
    GlobalFree(handle->bitmap);
    handle->bitmap = nullptr;
  }
  return 0;
}

// CallBack looks up `statuses` at each call, so it follows when ClearStatuses puts a new table
// there.
const char kCallBackChunk[] =
    "statuses = {}\n"
    "function CallBack(status) statuses[#statuses + 1] = status end\n";

// Leaves the new handle on the stack for the caller to store. The metatable must be registered
// already, or the bitmap would never be finalised.
void PushHandle(lua_State* L, BitmapBuffer* bitmap) {
  auto* handle = static_cast<LBitmap*>(lua_newuserdata(L, sizeof(LBitmap)));
  handle->bitmap = bitmap;
  handle->self = handle;
  luaL_getmetatable(L, LBITMAP_TYPE_NAME);
  lua_setmetatable(L, -2);
}

// The process id keeps test processes that run side by side from cancelling each other; process
// 1234 uses the name ending in _1234.
std::string CancelEventName() {
  return "Local\\IMAGEENG_CANCELED_EVENT_" + std::to_string(_getpid());
}

}  // namespace

ScriptHost::ScriptHost() : m_L(luaL_newstate()) {
  if (m_L == nullptr) throw std::bad_alloc();
  luaL_openlibs(m_L);
  luaL_newmetatable(m_L, LBITMAP_TYPE_NAME);
  lua_pushcfunction(m_L, CollectBitmap);
  lua_setfield(m_L, -2, "__gc");
  lua_pop(m_L, 1);
  if (!Run(kCallBackChunk).empty()) throw std::runtime_error("CallBack did not load");
}

// Closing the state finalises the remaining handles and so frees their bitmaps.
ScriptHost::~ScriptHost() {
  lua_close(m_L);
  if (m_cancelEvent != nullptr) CloseHandle(m_cancelEvent);
}

BitmapBuffer& ScriptHost::AddBitmap(const char* name, unsigned width, unsigned height,
                                    unsigned stride, ImageFormat format, int resolution) {
  // The block must come from GlobalAlloc because CollectBitmap releases it with GlobalFree.
  // Without GMEM_MOVEABLE the memory is fixed, so the returned handle is itself the address to
  // construct in.
  void* block = GlobalAlloc(GMEM_ZEROINIT, sizeof(BitmapBuffer));
  if (block == nullptr) throw std::bad_alloc();
  BitmapBuffer* bitmap = nullptr;
  try {
    bitmap = new (block) BitmapBuffer(width, height, stride, format, resolution, 0, nullptr, true);
  } catch (...) {
    // No Lua handle refers to the block yet, so no finaliser would free it.
    GlobalFree(block);
    throw;
  }
  PushHandle(m_L, bitmap);
  lua_setglobal(m_L, name);
  return *bitmap;
}

void ScriptHost::AddEmptyHandle(const char* name) {
  PushHandle(m_L, nullptr);
  lua_setglobal(m_L, name);
}

// An empty string means success. Loading and running errors both leave their message on the stack,
// which is copied before the stack is cut back. The chunk's return values are dropped, so results
// have to be stored in globals.
std::string ScriptHost::Run(const std::string& chunk) {
  const int top = lua_gettop(m_L);
  std::string error;
  if (luaL_loadbuffer(m_L, chunk.data(), chunk.size(), "test") != 0 ||
      lua_pcall(m_L, 0, 0, 0) != 0) {
    const char* message = lua_tostring(m_L, -1);
    error = message != nullptr ? message : "(error without message)";
  }
  lua_settop(m_L, top);
  return error;
}

BitmapBuffer* ScriptHost::BitmapOf(const char* name) {
  lua_getglobal(m_L, name);
  BitmapBuffer* bitmap = nullptr;
  if (lua_type(m_L, -1) == LUA_TUSERDATA && lua_getmetatable(m_L, -1) != 0) {
    luaL_getmetatable(m_L, LBITMAP_TYPE_NAME);
    if (lua_rawequal(m_L, -1, -2) != 0) {
      // The two metatables now lie above the userdata, which puts it at -3.
      bitmap = static_cast<LBitmap*>(lua_touserdata(m_L, -3))->bitmap;
    }
    lua_pop(m_L, 2);
  }
  lua_pop(m_L, 1);
  return bitmap;
}

// The type is tested first because lua_tonumber would also convert a string such as "30". -1000
// marks a missing number and lies outside the strengths' range of -100 to 100.
double ScriptHost::NumberOf(const char* name) {
  lua_getglobal(m_L, name);
  const double value = lua_type(m_L, -1) == LUA_TNUMBER ? lua_tonumber(m_L, -1) : -1000.0;
  lua_pop(m_L, 1);
  return value;
}

std::vector<std::string> ScriptHost::Statuses() {
  std::vector<std::string> statuses;
  lua_getglobal(m_L, "statuses");
  const int count = static_cast<int>(lua_objlen(m_L, -1));
  for (int i = 1; i <= count; ++i) {
    lua_rawgeti(m_L, -1, i);
    statuses.emplace_back(lua_tostring(m_L, -1));
    lua_pop(m_L, 1);
  }
  lua_pop(m_L, 1);
  return statuses;
}

void ScriptHost::ClearStatuses() {
  Run("statuses = {}");
}

void ScriptHost::SignalCancel() {
  if (m_cancelEvent == nullptr) {
    // Manual reset, initially unsignalled: once set, the event stays so until it is explicitly
    // reset, so a stop requested before a call is still seen during it.
    m_cancelEvent = CreateEventA(nullptr, TRUE, FALSE, CancelEventName().c_str());
    if (m_cancelEvent == nullptr) throw std::runtime_error("cannot create the cancel event");
  }
  SetEvent(m_cancelEvent);
}

void ScriptHost::Collect() {
  lua_gc(m_L, LUA_GCCOLLECT, 0);
}

// Takes whole strides, fill bytes included. The size is computed in size_t so that large pages do
// not overflow unsigned; if Lock yields null, the bytes stay 0.
std::vector<unsigned char> BitmapBytes(const BitmapBuffer& bitmap) {
  const std::size_t size = std::size_t{bitmap.stride} * bitmap.height;
  std::vector<unsigned char> bytes(size);
  const unsigned char* rows = bitmap.Lock(0, bitmap.height);
  if (rows != nullptr && size != 0) std::memcpy(bytes.data(), rows, size);
  bitmap.Unlock(rows);
  return bytes;
}

namespace {

// Rounds up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2.
std::size_t PixelBytesPerRow(const BitmapBuffer& bitmap) {
  return (std::size_t{bitmap.width} * BitsPerPixel(bitmap.format) + 7) / 8;
}

}  // namespace

void FillPattern(BitmapBuffer& bitmap, unsigned seed, unsigned char fill) {
  const std::size_t rowBytes = PixelBytesPerRow(bitmap);
  unsigned char* rows = bitmap.Lock(0, bitmap.height);
  for (std::size_t y = 0; y < bitmap.height; ++y) {
    unsigned char* row = rows + y * bitmap.stride;
    for (std::size_t x = 0; x < bitmap.stride; ++x) {
      // Values wrap at 256: with seed 0, x = 40 in row 0 gives 280 & 0xFF = 24. Bytes past the
      // pixels get `fill`, so a test can tell them from the pattern.
      row[x] = x < rowBytes ? static_cast<unsigned char>((7 * x + 13 * y + seed) & 0xFF) : fill;
    }
  }
  bitmap.Unlock(rows);
}

// Unlike FillPattern, leaves the fill bytes at the row ends as they are.
void FillUniform(BitmapBuffer& bitmap, unsigned char value) {
  const std::size_t rowBytes = PixelBytesPerRow(bitmap);
  unsigned char* rows = bitmap.Lock(0, bitmap.height);
  for (std::size_t y = 0; y < bitmap.height; ++y) {
    std::memset(rows + y * bitmap.stride, value, rowBytes);
  }
  bitmap.Unlock(rows);
}

}  // namespace nuv_test
