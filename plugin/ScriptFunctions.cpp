// The script functions "BackgroundRemoval" (whitens the background of an
// "LBitmap" into a new one) and "GetBkgLevel" (the background strength the
// detection proposes for an "LBitmap").

#include "ScriptFunctions.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BitmapBuffer.h"
#include "CallBackNesting.h"
#include "ImageBkgRemoval.h"
#include "LBitmap.h"
#include "OutputStuff.h"
#include "RowStride.h"
#include "ScriptBitmaps.h"
#include "StripRun.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

constexpr const char* kBackgroundRemoval = "BackgroundRemoval";
constexpr const char* kGetBkgLevel = "GetBkgLevel";

// The pieces of "BackgroundRemoval".

constexpr int kDefaultStrength = 10;

// Formats 4 and 8 have the right depths but not the layouts the engine
// knows, so only these two pass.
bool IsSupportedFormat(ImageFormat format) {
  return format == IMAGE_FORMAT_RGB24 || format == IMAGE_FORMAT_GRAY8;
}

// The optional strength at the top of the stack, popped when present, and
// truncated toward zero as an integer argument is.  Values beyond the
// strengths, infinities included, are the nearest bound: cast to an integer
// first, they would wrap.  NaN is no strength at all and raises the
// argument error, before anything else of the call has happened.
int StrengthArgument(lua_State* L) {
  if (!lua_isnumber(L, -1)) return kDefaultStrength;
  const lua_Number strength = lua_tonumber(L, -1);
  if (strength != strength) luaL_argerror(L, lua_gettop(L), "strength is NaN");
  lua_settop(L, -2);
  if (strength > CImageBkgRemoval::MAX_BACKGROUND_STRENGTH)
    return CImageBkgRemoval::MAX_BACKGROUND_STRENGTH;
  if (strength < CImageBkgRemoval::MIN_BACKGROUND_STRENGTH)
    return CImageBkgRemoval::MIN_BACKGROUND_STRENGTH;
  return static_cast<int>(strength);
}

// Sends FAIL or FALSE itself when it returns false.
bool ConvertInStrips(lua_State* L, CImageBkgRemoval& engine, const RowLayout& layout,
                     const BitmapBuffer& source, BitmapBuffer& output) {
  StripRun run{};
  run.running = 1;
  run.rowsPerStrip = RowsPerStrip(source.height);
  run.rowByRow = layout.rowByRow;
  run.stripCount = static_cast<std::int32_t>(source.height / run.rowsPerStrip);
  run.stripsBegun = 0;
  run.engine = &engine;
  run.source = &source;
  run.output = &output;
  run.L = L;
  ConvertStrips(run);
  return run.running == 1;
}

// Strength 0 has no tone table: the page is handed back as it is rather
// than as the blank bitmap the conversion would leave, after the progress
// point that a conversion would pass first.
bool CopyUnchanged(lua_State* L, const BitmapBuffer& source, BitmapBuffer& output) {
  if (!PassFirstProgressPoint(L)) return false;
  if (CopyPixels(source, output)) return true;
  CallBackFail(kBackgroundRemoval, L);
  return false;
}

// The new bitmap, or null once the failure status has been sent.
BitmapBuffer* ConvertOrCopy(lua_State* L, const BitmapBuffer& source, int strength) {
  // No rows or no columns: nothing to cut into strips, and every strip of
  // such a page would fail.
  if (source.width == 0 || source.height == 0) {
    if (PassFirstProgressPoint(L)) CallBackFail(kBackgroundRemoval, L);
    return nullptr;
  }
  BitmapBuffer* output = NewOutputBitmap(source);
  if (output == nullptr) {
    CallBackFail(kBackgroundRemoval, L);
    return nullptr;
  }
  bool converted = false;
  try {
    const RowLayout layout = EngineRowLayout(source);
    CImageBkgRemoval engine;
    converted =
        engine.Create(strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, layout.rowAlignment)
            ? ConvertInStrips(L, engine, layout, source, *output)
            : CopyUnchanged(L, source, *output);
  } catch (...) {  // nothing of the run is known to throw; none may reach Lua
    CallBackFail(kBackgroundRemoval, L);
  }
  if (converted) return output;
  DiscardOutputBitmap(output);
  return nullptr;
}

// Every C++ object of the run lives and dies in here, so that the caller
// may go on to Lua calls that can raise.  For the length of the run the
// source carries an open lock of no rows: it overlaps none of the strips'
// ranges, and it tells a host whose CallBack would release the bitmap that
// the bitmap is in use.
BitmapBuffer* RemoveBackground(lua_State* L, const BitmapBuffer& source, int strength) noexcept {
  const unsigned char* inUse = LockSourceRows(source, 0, 0);
  BitmapBuffer* output = ConvertOrCopy(L, source, strength);
  UnlockSourceRows(source, inUse);
  return output;
}

// The pieces of "GetBkgLevel".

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

int ScriptBackgroundRemoval(lua_State* L) {
  // From inside CallBack this thread may hold the strip loop's status lock
  // already; a run started here would wait for it for ever.
  if (InsideStatusCallBack()) {
    CallBackFail(kBackgroundRemoval, L);
    return 0;
  }
  const int strength = StrengthArgument(L);
  BitmapArgument source{};
  if (!ReadBitmapArgument(L, kBackgroundRemoval, &source)) return 0;
  BitmapBuffer* output = nullptr;
  if (source.bitmap == nullptr || !IsSupportedFormat(source.bitmap->format)) {
    CallBackUnsupportedFormat(L);
  } else {
    output = RemoveBackground(L, *source.bitmap, strength);
  }
  // Pushed before the source is let go: once on the stack the output is
  // Lua's, whatever the release may raise.
  if (output != nullptr) pushBitmap(L, output);
  ReleaseBitmapArgument(L, source);
  if (output == nullptr) return 0;
  CallBackOK(kBackgroundRemoval, L);
  return 1;
}

// Called from inside CallBack while "BackgroundRemoval" converts the same
// bitmap, the detection only reads it, and its Lock and Unlock go through
// the strip loop's source lock: it answers as it would outside.
int ScriptGetBkgLevel(lua_State* L) {
  BitmapArgument bitmap{};
  if (!ReadBitmapArgument(L, kGetBkgLevel, &bitmap)) return 0;
  int level = 0;
  const bool detected = bitmap.bitmap != nullptr && DetectBackgroundLevel(*bitmap.bitmap, level);
  ReleaseBitmapArgument(L, bitmap);
  if (!detected) {
    CallBackFail(kGetBkgLevel, L);
    return 0;
  }
  lua_pushnumber(L, static_cast<lua_Number>(level));
  CallBackOK(kGetBkgLevel, L);
  return 1;
}
