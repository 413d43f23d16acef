// "GetBkgLevel": the background strength the detection proposes for an
// "LBitmap".

#include "BitmapArgument.h"
#include "BitmapBuffer.h"
#include "ImageBkgRemoval.h"
#include "OutputStuff.h"
#include "ScriptFunctions.h"

namespace {

constexpr const char* kFunctionName = "GetBkgLevel";
constexpr int kHighestStrength = 100;

// The level, 0 when the detection refuses the bitmap (depth, size); false
// when it ran out of memory.  The rows are unlocked on every way out.  Its
// C++ objects stay out of the script function's frame, which goes on to
// Lua calls that can raise.
bool DetectBackgroundLevel(const BitmapBuffer& bitmap, int& level) noexcept {
  const SAutoBkgRemovalParams params;
  CImageBkgRemoval engine;
  // Strength 0 builds no table, which the detection does not need; Create
  // still stores the row alignment, so that rows with fill bytes are walked
  // at their true stride and not at the packed one.
  engine.Create(0, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, RowFill(bitmap) + 1);
  const unsigned char* rows = bitmap.Lock(0, bitmap.height);
  int found = 0;
  try {
    // The detection only reads through its source pointer.
    found = engine.CalcAutoBackgroundLevel(params, bitmap.width, bitmap.height,
                                           BitsPerPixel(bitmap.format),
                                           const_cast<unsigned char*>(rows));
  } catch (...) {  // std::bad_alloc for the block counters
    bitmap.Unlock(rows);
    return false;
  }
  bitmap.Unlock(rows);
  level = found > kHighestStrength ? 0 : found;
  return true;
}

}  // namespace

int ScriptGetBkgLevel(lua_State* L) {
  BitmapBuffer* bitmap = nullptr;
  if (!ReadBitmapArgument(L, kFunctionName, &bitmap)) return 0;
  int level = 0;
  if (bitmap == nullptr || !DetectBackgroundLevel(*bitmap, level)) {
    CallBackFail(kFunctionName, L);
    return 0;
  }
  lua_pushnumber(L, static_cast<lua_Number>(level));
  CallBackOK(kFunctionName, L);
  return 1;
}
