// A small host for driving the script functions through a real Lua 5.1
// state, as the image engine does: the registry type "LBitmap" whose
// finaliser destroys the bitmap and frees its GlobalAlloc block (for the
// bitmaps the host made and for those the module returns alike), a global
// CallBack that records every status, with the source of the chunk that
// called it, in the global tables `statuses` and `chunks`, and the
// process's cancel event.
//
// It knows nothing of the module: register_in_engine is called by the
// tests, directly or through dlopen, or by ModuleHost (ModuleHost.h).
#ifndef NUV_TESTS_SUPPORT_SCRIPTHOST_H
#define NUV_TESTS_SUPPORT_SCRIPTHOST_H

#include <functional>
#include <string>
#include <vector>

#include "BitmapBuffer.h"
#include "HostBitmaps.h"
#include "Win32Kernel.h"

extern "C" {
#include <lua.h>
}

namespace nuv_test {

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

  // A zero-filled bitmap in a GlobalAlloc block, owned by a new "LBitmap"
  // stored in the global `name`.  Throws std::bad_alloc when it cannot be
  // made.
  BitmapBuffer& AddBitmap(const char* name, unsigned width, unsigned height, unsigned stride,
                          ImageFormat format, int resolution = 300);
  // An "LBitmap" whose BitmapBuffer pointer is null, in the global `name`.
  void AddEmptyHandle(const char* name);
  // Pushes a new "LBitmap" that takes over `bitmap`, which may be null (a
  // handle without a bitmap).
  void PushBitmap(BitmapBuffer* bitmap);

  // Runs chunk in protected mode: "" on success, the error message otherwise.
  std::string Run(const std::string& chunk);

  // Calls the global function `name` with the `arguments` values on top of
  // the stack, in protected mode, with the statuses cleared first.  Its
  // results are left on the stack.
  CallOutcome Call(const char* name, int arguments);

  // The bitmap of the "LBitmap" in the global `name`; null when the global
  // holds anything else.
  BitmapBuffer* BitmapOf(const char* name);
  // The number in the global `name`; -1000 when it is not a number.
  double NumberOf(const char* name);

  // What the global tables `statuses` and `chunks` hold, in order.
  std::vector<std::string> Statuses() const { return StringList("statuses"); }
  std::vector<std::string> Chunks() const { return StringList("chunks"); }
  void ClearStatuses();

  // Runs on the thread that makes each CallBack, with the status string,
  // while the module holds its status lock.  Must not throw.
  void OnStatus(std::function<void(const std::string&)> observer) {
    m_observer = std::move(observer);
  }

  // Signals this process's cancel event, creating it on first use.
  void SignalCancel();

  // Collects garbage until the finalisers of unreachable bitmaps have run
  // (they run in the cycle after the one that finds the garbage).
  void CollectGarbage();

  // The bitmap behind the "LBitmap" at index; null for anything else.
  static BitmapBuffer* BitmapAt(lua_State* L, int index);
  static bool IsBitmapHandle(lua_State* L, int index);

 private:
  std::vector<std::string> StringList(const char* global) const;
  static int ObserveStatus(lua_State* L);
  static int FinaliseBitmap(lua_State* L);

  lua_State* m_state;
  HANDLE m_cancelEvent = nullptr;
  std::function<void(const std::string&)> m_observer;
};

}  // namespace nuv_test

#endif  // NUV_TESTS_SUPPORT_SCRIPTHOST_H
