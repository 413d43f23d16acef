// A small host for the module's script functions: a real Lua 5.1 state with
// the registry type "LBitmap", a global CallBack that records every status,
// and the module registered through register_in_engine.  Bitmaps live in
// GlobalAlloc blocks, as the host's do, and every "LBitmap" owns its bitmap:
// its finaliser destroys the bitmap and frees the block, for the bitmaps the
// host made and for those the module returns alike.
//
// Shared by the script fuzzer and the stress tests.
#ifndef NUV_TESTS_SUPPORT_SCRIPTHOST_H
#define NUV_TESTS_SUPPORT_SCRIPTHOST_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BitmapBuffer.h"

extern "C" {
#include <lua.h>
}

namespace nuv {
namespace harness {

// A zero-filled bitmap in a GlobalAlloc block; null when the block or the
// pixels cannot be had or the stride is too short for the row.
BitmapBuffer* NewHostBitmap(unsigned width, unsigned height, unsigned stride, ImageFormat format,
                            int resolution) noexcept;

// Destructor, then GlobalFree; null is ignored.
void DiscardHostBitmap(BitmapBuffer* bitmap) noexcept;

// log4cplus initialised for the process, with a sink that drops every line
// and all levels enabled.  ScriptHost does this itself.
void SetUpHostLogging();

// Bytes from the start of one row to the next for rows without fill.
unsigned PackedStride(unsigned width, ImageFormat format);

struct CallOutcome {
  int status = 0;                     // of lua_pcall: 0, or LUA_ERRRUN and the like
  int results = 0;                    // values the function returned
  std::string error;                  // the error message when status is not 0
  std::vector<std::string> statuses;  // what CallBack received during the call
};

class ScriptHost {
 public:
  ScriptHost();
  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  lua_State* state() const { return m_state; }

  // Pushes a new "LBitmap" that takes over `bitmap`, which may be null (a
  // handle without a bitmap).
  void PushBitmap(BitmapBuffer* bitmap);

  // Calls the global function `name` with the `arguments` values on top of
  // the stack, in protected mode.  Its results are left on the stack.
  CallOutcome Call(const char* name, int arguments);

  // Runs on the thread that makes each CallBack, with the status string,
  // while the module holds its status lock.  Must not throw.
  void OnStatus(std::function<void(const std::string&)> observer) {
    m_observer = std::move(observer);
  }

  // Collects garbage until the finalisers of unreachable bitmaps have run.
  void CollectGarbage();

  // The bitmap behind the "LBitmap" at index; null for anything else.
  static BitmapBuffer* BitmapAt(lua_State* L, int index);
  static bool IsBitmapHandle(lua_State* L, int index);

 private:
  static int RecordStatus(lua_State* L);
  static int FinaliseBitmap(lua_State* L);

  lua_State* m_state;
  std::vector<std::string> m_statuses;
  std::function<void(const std::string&)> m_observer;
};

}  // namespace harness
}  // namespace nuv

#endif  // NUV_TESTS_SUPPORT_SCRIPTHOST_H
