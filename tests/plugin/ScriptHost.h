// A small host for driving the script functions through a real Lua 5.1
// state, as the image engine does: the "LBitmap" type in the registry with a
// finaliser that releases the bitmap, a CallBack that records every status
// in the global table `statuses`, and the process's cancel event.
//
// It knows nothing of the module: register_in_engine is called by the tests,
// directly or through dlopen.
#ifndef NUV_TESTS_PLUGIN_SCRIPTHOST_H
#define NUV_TESTS_PLUGIN_SCRIPTHOST_H

#include <string>
#include <vector>

#include "BitmapBuffer.h"
#include "Win32Kernel.h"

extern "C" {
#include <lua.h>
}

namespace nuv_test {

class ScriptHost {
 public:
  ScriptHost();
  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  lua_State* L() const { return m_L; }

  // A zero-filled bitmap in a GlobalAlloc block, owned by a new "LBitmap"
  // stored in the global `name`.
  BitmapBuffer& AddBitmap(const char* name, unsigned width, unsigned height, unsigned stride,
                          ImageFormat format, int resolution = 300);
  // An "LBitmap" whose BitmapBuffer pointer is null, in the global `name`.
  void AddEmptyHandle(const char* name);

  // Runs chunk in protected mode: "" on success, the error message otherwise.
  std::string Run(const std::string& chunk);

  // The bitmap of the "LBitmap" in the global `name`; null when the global
  // holds anything else.
  BitmapBuffer* BitmapOf(const char* name);
  // The number in the global `name`; -1000 when it is not a number.
  double NumberOf(const char* name);

  std::vector<std::string> Statuses();
  void ClearStatuses();

  // Signals this process's cancel event, creating it on first use.
  void SignalCancel();

  // A full collection: unreferenced bitmaps are released.
  void Collect();

 private:
  lua_State* m_L;
  HANDLE m_cancelEvent = nullptr;
};

// Every byte of the bitmap (stride x height), fill bytes included.
std::vector<unsigned char> BitmapBytes(const BitmapBuffer& bitmap);

// Pixel bytes that run through every tone, (7 x + 13 y + seed) mod 256 for
// byte x of row y, and `fill` in the fill bytes at the row ends.
void FillPattern(BitmapBuffer& bitmap, unsigned seed, unsigned char fill);

// Every pixel byte set to value; fill bytes left alone.
void FillUniform(BitmapBuffer& bitmap, unsigned char value);

}  // namespace nuv_test

#endif  // NUV_TESTS_PLUGIN_SCRIPTHOST_H
