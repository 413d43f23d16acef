/*
 * Builds a Lua state in the constructor and drives it through globals and protected calls. Bitmaps
 * enter through PushBitmap, which gives the handle its metatable, and are read back through
 * BitmapAt, which checks for that same metatable. Call empties the status tables, runs the
 * function and copies the recorded statuses out before it returns. Stack use is balanced apart
 * from PushBitmap, which leaves its handle, and Call, which swaps the arguments for the results.
 */
#include "ScriptHost.h"

#include <new>
#include <stdexcept>

#include "LBitmap.h"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace nuv_test {

namespace {

// Called with the observer's C function; a chunk loaded with
// luaL_loadstring carries its own text as its source, which is what
// `chunks` records of the chunks that call CallBack.
const char kCallBackChunk[] =
    "local observe = ...\n"
    "statuses, chunks = {}, {}\n"
    "function CallBack(status)\n"
    "  statuses[#statuses + 1] = status\n"
    "  local caller = debug.getinfo(2, 'S')\n"
    "  chunks[#chunks + 1] = caller and caller.source or '?'\n"
    "  observe(status)\n"
    "end\n";

std::string CancelEventName() {
  return "Local\\IMAGEENG_CANCELED_EVENT_" + std::to_string(_getpid());
}

}  // namespace

ScriptHost::ScriptHost() : m_state(luaL_newstate()) {
  if (m_state == nullptr) throw std::bad_alloc();
  luaL_openlibs(m_state);
  luaL_newmetatable(m_state, LBITMAP_TYPE_NAME);
  lua_pushcfunction(m_state, FinaliseBitmap);
  lua_setfield(m_state, -2, "__gc");
  lua_settop(m_state, 0);
  if (luaL_loadbuffer(m_state, kCallBackChunk, sizeof kCallBackChunk - 1, "host") != 0) {
    throw std::runtime_error("CallBack did not load");
  }
  // The host's address becomes the upvalue of ObserveStatus, so the object must stay where it is
  // for as long as the state lives.
  lua_pushlightuserdata(m_state, this);
  lua_pushcclosure(m_state, ObserveStatus, 1);
  if (lua_pcall(m_state, 1, 0, 0) != 0) throw std::runtime_error("CallBack did not load");
}

ScriptHost::~ScriptHost() {
  // Closing the state runs __gc on the handles still in it, which discards their bitmaps.
  lua_close(m_state);
  if (m_cancelEvent != nullptr) CloseHandle(m_cancelEvent);
}

BitmapBuffer& ScriptHost::AddBitmap(const char* name, unsigned width, unsigned height,
                                    unsigned stride, ImageFormat format, int resolution) {
  BitmapBuffer* bitmap = NewHostBitmap(width, height, stride, format, resolution);
  if (bitmap == nullptr) throw std::bad_alloc();
  PushBitmap(bitmap);
  lua_setglobal(m_state, name);
  return *bitmap;
}

void ScriptHost::AddEmptyHandle(const char* name) {
  PushBitmap(nullptr);
  lua_setglobal(m_state, name);
}

void ScriptHost::PushBitmap(BitmapBuffer* bitmap) {
  auto* handle = static_cast<LBitmap*>(lua_newuserdata(m_state, sizeof(LBitmap)));
  // Both fields are filled before the metatable is attached, so the finaliser cannot meet an unset
  // pointer.
  handle->bitmap = bitmap;
  handle->self = handle;
  luaL_getmetatable(m_state, LBITMAP_TYPE_NAME);
  lua_setmetatable(m_state, -2);
}

std::string ScriptHost::Run(const std::string& chunk) {
  const int top = lua_gettop(m_state);
  std::string error;
  if (luaL_loadbuffer(m_state, chunk.data(), chunk.size(), "test") != 0 ||
      lua_pcall(m_state, 0, 0, 0) != 0) {
    const char* message = lua_tostring(m_state, -1);
    error = message != nullptr ? message : "(error without message)";
  }
  lua_settop(m_state, top);
  return error;
}

CallOutcome ScriptHost::Call(const char* name, int arguments) {
  ClearStatuses();
  // base is the height below the arguments. With 5 values on the stack and 2 arguments it is 3:
  // the function goes in at 4, the arguments move to 5 and 6, and the results start at 4.
  const int base = lua_gettop(m_state) - arguments;
  lua_getglobal(m_state, name);
  lua_insert(m_state, base + 1);
  CallOutcome outcome;
  outcome.status = lua_pcall(m_state, arguments, LUA_MULTRET, 0);
  if (outcome.status != 0) {
    const char* message = lua_tostring(m_state, -1);
    outcome.error = message != nullptr ? message : "(error object is not a string)";
    // Drops the error message, so that results comes out as 0 after a failure.
    lua_settop(m_state, base);
  }
  outcome.results = lua_gettop(m_state) - base;
  outcome.statuses = Statuses();
  return outcome;
}

BitmapBuffer* ScriptHost::BitmapOf(const char* name) {
  lua_getglobal(m_state, name);
  BitmapBuffer* bitmap = BitmapAt(m_state, -1);
  lua_pop(m_state, 1);
  return bitmap;
}

double ScriptHost::NumberOf(const char* name) {
  lua_getglobal(m_state, name);
  // The type is tested first because lua_tonumber would also convert a string such as "12".
  const double value = lua_type(m_state, -1) == LUA_TNUMBER ? lua_tonumber(m_state, -1) : -1000.0;
  lua_pop(m_state, 1);
  return value;
}

std::vector<std::string> ScriptHost::StringList(const char* global) const {
  std::vector<std::string> list;
  lua_getglobal(m_state, global);
  if (lua_istable(m_state, -1)) {
    const int count = static_cast<int>(lua_objlen(m_state, -1));
    for (int i = 1; i <= count; ++i) {
      lua_rawgeti(m_state, -1, i);
      // lua_tostring changes a number into a string in place, which here touches only the pushed
      // copy and not the table.
      const char* text = lua_tostring(m_state, -1);
      list.emplace_back(text != nullptr ? text : "(not a string)");
      lua_pop(m_state, 1);
    }
  }
  lua_pop(m_state, 1);
  return list;
}

// Fresh tables can replace the old ones because CallBack looks both globals up by name each time
// it runs.
void ScriptHost::ClearStatuses() {
  lua_newtable(m_state);
  lua_setglobal(m_state, "statuses");
  lua_newtable(m_state);
  lua_setglobal(m_state, "chunks");
}

void ScriptHost::SignalCancel() {
  if (m_cancelEvent == nullptr) {
    // Manual reset and initially unsignalled: once set, the event stays signalled for every waiter
    // until it is reset.
    m_cancelEvent = CreateEventA(nullptr, TRUE, FALSE, CancelEventName().c_str());
    if (m_cancelEvent == nullptr) throw std::runtime_error("cannot create the cancel event");
  }
  SetEvent(m_cancelEvent);
}

void ScriptHost::CollectGarbage() {
  lua_gc(m_state, LUA_GCCOLLECT, 0);
  lua_gc(m_state, LUA_GCCOLLECT, 0);
}

bool ScriptHost::IsBitmapHandle(lua_State* L, int index) {
  // lua_getmetatable pushes nothing when there is no metatable, so this early return leaves the
  // stack as it was.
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

// The observer's end of CallBack.  Raises nothing and lets no exception
// out: the module calls CallBack from its worker threads.
int ScriptHost::ObserveStatus(lua_State* L) {
  auto* host = static_cast<ScriptHost*>(lua_touserdata(L, lua_upvalueindex(1)));
  // Without an observer the status is still recorded, since the Lua part of CallBack fills its
  // tables before it calls this.
  if (!host->m_observer) return 0;
  const char* status = lua_tostring(L, 1);
  try {
    host->m_observer(status != nullptr ? status : "(not a string)");
  } catch (...) {
  }
  return 0;
}

int ScriptHost::FinaliseBitmap(lua_State* L) {
  auto* handle = static_cast<LBitmap*>(lua_touserdata(L, 1));
  if (handle != nullptr) {
    DiscardHostBitmap(handle->bitmap);
    // Clearing the pointer keeps a repeated call of the finaliser from discarding the same bitmap
    // twice.
    handle->bitmap = nullptr;
  }
  return 0;
}

}  // namespace nuv_test
