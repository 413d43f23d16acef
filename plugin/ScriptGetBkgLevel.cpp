// "GetBkgLevel": the background strength the detection proposes for an
// "LBitmap".

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BitmapArgument.h"
#include "BitmapBuffer.h"
#include "ImageBkgRemoval.h"
#include "OutputStuff.h"
#include "RowLayout.h"
#include "RowStride.h"
#include "ScriptFunctions.h"
#include "StripRun.h"

namespace {

constexpr const char* kFunctionName = "GetBkgLevel";

// The pixels of rows at a stride the engine's rule cannot express, one row
// after the other without their fill bytes.  Throws std::bad_alloc.
std::vector<unsigned char> PackedRows(const BitmapBuffer& bitmap, const unsigned char* rows) {
  const std::size_t pixelBytes = std::size_t{bitmap.width} * BitsPerPixel(bitmap.format) / 8;
  std::vector<unsigned char> packed(pixelBytes * bitmap.height);
  for (std::size_t row = 0; row < bitmap.height; ++row) {
    std::memcpy(packed.data() + row * pixelBytes, rows + row * bitmap.stride, pixelBytes);
  }
  return packed;
}

// The detection only reads through its source pointer.  Throws
// std::bad_alloc for the block counters or the packed copy.
int LevelOfRows(const BitmapBuffer& bitmap, const unsigned char* rows) {
  const SAutoBkgRemovalParams params;
  const std::uint32_t bitsPerPixel = BitsPerPixel(bitmap.format);
  const RowLayout layout = EngineRowLayout(bitmap);
  CImageBkgRemoval engine;
  // Strength 0 builds no table, which the detection does not need; Create
  // still stores the row alignment, so that rows with fill bytes are walked
  // at their true stride and not at the packed one.
  engine.Create(0, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, layout.rowAlignment);
  const bool nothingToPack =
      rows == nullptr || bitmap.width == 0 || !nuv::engine::isSupportedDepth(bitsPerPixel);
  if (!layout.rowByRow || nothingToPack) {
    return engine.CalcAutoBackgroundLevel(params, bitmap.width, bitmap.height, bitsPerPixel,
                                          const_cast<unsigned char*>(rows));
  }
  std::vector<unsigned char> packed = PackedRows(bitmap, rows);
  return engine.CalcAutoBackgroundLevel(params, bitmap.width, bitmap.height, bitsPerPixel,
                                        packed.data());
}

// The level, 0 when the detection refuses the bitmap (depth, size); false
// when it ran out of memory.  The rows are unlocked on every way out.  Its
// C++ objects stay out of the script function's frame, which goes on to
// Lua calls that can raise.
bool DetectBackgroundLevel(const BitmapBuffer& bitmap, int& level) noexcept {
  const unsigned char* rows = LockSourceRows(bitmap, 0, bitmap.height);
  int found = 0;
  try {
    found = LevelOfRows(bitmap, rows);
  } catch (...) {  // std::bad_alloc
    UnlockSourceRows(bitmap, rows);
    return false;
  }
  UnlockSourceRows(bitmap, rows);
  level = CImageBkgRemoval::detectedStrength(found);
  return true;
}

}  // namespace

// Called from inside CallBack while "BackgroundRemoval" converts the same
// bitmap, the detection only reads it, and its Lock and Unlock go through
// the strip loop's source lock: it answers as it would outside.
int ScriptGetBkgLevel(lua_State* L) {
  BitmapArgument bitmap{};
  if (!ReadBitmapArgument(L, kFunctionName, &bitmap)) return 0;
  int level = 0;
  const bool detected = bitmap.bitmap != nullptr && DetectBackgroundLevel(*bitmap.bitmap, level);
  ReleaseBitmapArgument(L, bitmap);
  if (!detected) {
    CallBackFail(kFunctionName, L);
    return 0;
  }
  lua_pushnumber(L, static_cast<lua_Number>(level));
  CallBackOK(kFunctionName, L);
  return 1;
}
