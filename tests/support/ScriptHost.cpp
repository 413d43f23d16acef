#include "ScriptHost.h"

#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/nullappender.h>

#include <mutex>
#include <new>
#include <stdexcept>

#include "CommonLogger.h"
#include "LBitmap.h"
#include "PluginEntry.h"
#include "Win32Kernel.h"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace nuv {
namespace harness {

BitmapBuffer* NewHostBitmap(unsigned width, unsigned height, unsigned stride, ImageFormat format,
                            int resolution) noexcept {
  void* block = GlobalAlloc(GPTR, sizeof(BitmapBuffer));
  if (block == nullptr) return nullptr;
  try {
    return new (block) BitmapBuffer(width, height, stride, format, resolution, 0, nullptr, true);
  } catch (...) {  // bad_alloc or a stride too short for the row
    GlobalFree(block);
    return nullptr;
  }
}

void DiscardHostBitmap(BitmapBuffer* bitmap) noexcept {
  if (bitmap == nullptr) return;
  bitmap->~BitmapBuffer();
  GlobalFree(bitmap);
}

// Logging set up as a host does it, once per process, with every level on
// so that the module composes each of its lines; they go nowhere.
void SetUpHostLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    static log4cplus::Initializer logging;
    log4cplus::Logger::getRoot().addAppender(
        log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    CommonLogger().setLogLevel(log4cplus::ALL_LOG_LEVEL);
  });
}

unsigned PackedStride(unsigned width, ImageFormat format) {
  return (width * BitsPerPixel(format) + 7) / 8;
}

ScriptHost::ScriptHost() : m_state(luaL_newstate()) {
  if (m_state == nullptr) throw std::bad_alloc();
  SetUpHostLogging();
  luaL_openlibs(m_state);
  luaL_newmetatable(m_state, LBITMAP_TYPE_NAME);
  lua_pushcfunction(m_state, FinaliseBitmap);
  lua_setfield(m_state, -2, "__gc");
  lua_settop(m_state, 0);
  lua_pushlightuserdata(m_state, this);
  lua_pushcclosure(m_state, RecordStatus, 1);
  lua_setglobal(m_state, "CallBack");
  register_in_engine(m_state);
}

ScriptHost::~ScriptHost() {
  lua_close(m_state);
}

void ScriptHost::PushBitmap(BitmapBuffer* bitmap) {
  auto* handle = static_cast<LBitmap*>(lua_newuserdata(m_state, sizeof(LBitmap)));
  handle->bitmap = bitmap;
  handle->self = handle;
  luaL_getmetatable(m_state, LBITMAP_TYPE_NAME);
  lua_setmetatable(m_state, -2);
}

CallOutcome ScriptHost::Call(const char* name, int arguments) {
  m_statuses.clear();
  const int base = lua_gettop(m_state) - arguments;
  lua_getglobal(m_state, name);
  lua_insert(m_state, base + 1);
  CallOutcome outcome;
  outcome.status = lua_pcall(m_state, arguments, LUA_MULTRET, 0);
  if (outcome.status != 0) {
    const char* message = lua_tostring(m_state, -1);
    outcome.error = message != nullptr ? message : "(error object is not a string)";
    lua_settop(m_state, base);
  }
  outcome.results = lua_gettop(m_state) - base;
  outcome.statuses.swap(m_statuses);
  return outcome;
}

void ScriptHost::CollectGarbage() {
  // Finalisers run in the second cycle after the one that finds the garbage.
  lua_gc(m_state, LUA_GCCOLLECT, 0);
  lua_gc(m_state, LUA_GCCOLLECT, 0);
}

bool ScriptHost::IsBitmapHandle(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return false;
  luaL_getmetatable(L, LBITMAP_TYPE_NAME);
  const bool same = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return same;
}

BitmapBuffer* ScriptHost::BitmapAt(lua_State* L, int index) {
  if (!IsBitmapHandle(L, index)) return nullptr;
  return static_cast<LBitmap*>(lua_touserdata(L, index))->bitmap;
}

// CallBack(status).  Raises nothing and lets no exception out: the module
// calls it from its worker threads.
int ScriptHost::RecordStatus(lua_State* L) {
  auto* host = static_cast<ScriptHost*>(lua_touserdata(L, lua_upvalueindex(1)));
  const char* status = lua_tostring(L, 1);
  try {
    const std::string text = status != nullptr ? status : "(not a string)";
    host->m_statuses.push_back(text);
    if (host->m_observer) host->m_observer(text);
  } catch (...) {
  }
  return 0;
}

int ScriptHost::FinaliseBitmap(lua_State* L) {
  auto* handle = static_cast<LBitmap*>(lua_touserdata(L, 1));
  if (handle != nullptr) {
    DiscardHostBitmap(handle->bitmap);
    handle->bitmap = nullptr;
  }
  return 0;
}

}  // namespace harness
}  // namespace nuv
