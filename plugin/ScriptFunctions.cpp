// The script functions "BackgroundRemoval" (whitens the background of an
// "LBitmap" into a new one), "GetBkgLevel" (the background strength the
// detection proposes for an "LBitmap") and "LocalBackgroundRemoval" (the
// whitening relative to the paper tone mapped across the page).

#include "ScriptFunctions.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BitmapBuffer.h"
#include "CallBackNesting.h"
#include "FunctionStatuses.h"
#include "ImageBkgRemoval.h"
#include "LBitmap.h"
#include "LocalBkgRemoval.h"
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
constexpr const char* kLocalBackgroundRemoval = "LocalBackgroundRemoval";

// Formats 4 and 8 have the right depths but not the layouts the engine
// knows, so only these two pass.
bool IsSupportedFormat(ImageFormat format) {
  return format == IMAGE_FORMAT_RGB24 || format == IMAGE_FORMAT_GRAY8;
}

// A strength number truncated toward zero as an integer argument is.
// Values beyond the strengths, infinities included, are the nearest bound:
// cast to an integer first, they would wrap.  Not NaN.
int ClampedStrength(lua_Number strength) {
  if (strength > CImageBkgRemoval::MAX_BACKGROUND_STRENGTH) {
    return CImageBkgRemoval::MAX_BACKGROUND_STRENGTH;
  }
  if (strength < CImageBkgRemoval::MIN_BACKGROUND_STRENGTH) {
    return CImageBkgRemoval::MIN_BACKGROUND_STRENGTH;
  }
  return static_cast<int>(strength);
}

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

// The pieces of "BackgroundRemoval".

constexpr int kDefaultStrength = 10;

// The optional strength at the top of the stack, popped when present, and
// clamped.  NaN is no strength at all and raises the argument error, before
// anything else of the call has happened.
int StrengthArgument(lua_State* L) {
  if (!lua_isnumber(L, -1)) return kDefaultStrength;
  const lua_Number strength = lua_tonumber(L, -1);
  if (strength != strength) luaL_argerror(L, lua_gettop(L), "strength is NaN");
  lua_settop(L, -2);
  return ClampedStrength(strength);
}

// How a call whitens its page: the global curve at `strength`, or, when
// `local` is set, the local engine estimated on the page.
struct Whitening {
  const char* functionName;  // of the statuses
  int strength;
  CLocalBkgRemoval* local;
};

// Sends FAIL or FALSE itself when it returns false.
bool ConvertInStrips(lua_State* L, const Whitening& whitening, CImageBkgRemoval* engine,
                     const RowLayout& layout, const BitmapBuffer& source, BitmapBuffer& output) {
  StripRun run{};
  run.running = 1;
  run.rowsPerStrip = RowsPerStrip(source.height);
  run.rowByRow = layout.rowByRow;
  run.stripCount = static_cast<std::int32_t>(source.height / run.rowsPerStrip);
  run.stripsBegun = 0;
  run.engine = engine;
  run.local = whitening.local;
  run.source = &source;
  run.output = &output;
  run.L = L;
  run.functionName = whitening.functionName;
  ConvertStrips(run);
  return run.running == 1;
}

// Strength 0 has no tone table: the page is handed back as it is rather
// than as the blank bitmap the conversion would leave, after the progress
// point that a conversion would pass first.
bool CopyUnchanged(lua_State* L, const char* functionName, const BitmapBuffer& source,
                   BitmapBuffer& output) {
  if (!PassFirstProgressPoint(functionName, L)) return false;
  if (CopyPixels(source, output)) return true;
  CallBackFail(functionName, L);
  return false;
}

// No rows or no columns: nothing to cut into strips, and every strip of
// such a page would fail.  True, with the failure sent after the first
// progress point, for such a page.
bool RefusedAsEmpty(lua_State* L, const char* functionName, const BitmapBuffer& source) {
  if (source.width != 0 && source.height != 0) return false;
  if (PassFirstProgressPoint(functionName, L)) CallBackFail(functionName, L);
  return true;
}

// The new bitmap, or null once the failure status has been sent.  The
// page is not empty.
BitmapBuffer* ConvertOrCopy(lua_State* L, const BitmapBuffer& source,
                            const Whitening& whitening) noexcept {
  BitmapBuffer* output = NewOutputBitmap(source);
  if (output == nullptr) {
    CallBackFail(whitening.functionName, L);
    return nullptr;
  }
  bool converted = false;
  try {
    const RowLayout layout = EngineRowLayout(source);
    CImageBkgRemoval engine;
    const bool hasTable =
        whitening.local != nullptr
            ? whitening.local->Create(whitening.strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE)
            : engine.Create(whitening.strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE,
                            layout.rowAlignment);
    converted = hasTable ? ConvertInStrips(L, whitening, &engine, layout, source, *output)
                         : CopyUnchanged(L, whitening.functionName, source, *output);
  } catch (...) {  // nothing of the run is known to throw; none may reach Lua
    CallBackFail(whitening.functionName, L);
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
  BitmapBuffer* output = nullptr;
  if (!RefusedAsEmpty(L, kBackgroundRemoval, source)) {
    output = ConvertOrCopy(L, source, Whitening{kBackgroundRemoval, strength, nullptr});
  }
  UnlockSourceRows(source, inUse);
  return output;
}

// The pieces of "GetBkgLevel".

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

// The pieces of "LocalBackgroundRemoval".

const char* const kLocalModes[] = {"local", "auto", nullptr};

// The strength at `index`, clamped, when one is given; nil or nothing asks
// for the paper map's proposal.  Raises the argument error for another
// value and for NaN.
bool OptionalStrengthArgument(lua_State* L, int index, int& strength) {
  if (lua_isnoneornil(L, index)) return false;
  const lua_Number value = luaL_checknumber(L, index);
  if (value != value) luaL_argerror(L, index, "strength is NaN");
  strength = ClampedStrength(value);
  return true;
}

// The paper map of the whole page, from its rows as they are where the
// engine's row rule gives their stride, from a packed copy otherwise.
// False when the engine refuses the page or memory runs out.
bool EstimatePaper(CLocalBkgRemoval& local, const BitmapBuffer& source) noexcept {
  const unsigned char* rows = LockSourceRows(source, 0, source.height);
  bool estimated = false;
  try {
    const RowLayout layout = EngineRowLayout(source);
    const unsigned int bitsPerPixel = BitsPerPixel(source.format);
    const unsigned int dpi = source.resolution > 0 ? static_cast<unsigned int>(source.resolution)
                                                   : CLocalBkgRemoval::UNKNOWN_RESOLUTION;
    if (rows != nullptr && !layout.rowByRow) {
      estimated = local.EstimateBackground(source.width, source.height, bitsPerPixel, rows,
                                           layout.rowAlignment, dpi);
    } else if (rows != nullptr) {
      const std::vector<unsigned char> packed = PackedRows(source, rows);
      estimated = local.EstimateBackground(source.width, source.height, bitsPerPixel, packed.data(),
                                           1, dpi);
    }
  } catch (...) {  // std::bad_alloc
    estimated = false;
  }
  UnlockSourceRows(source, rows);
  return estimated;
}

struct LocalOutcome {
  BitmapBuffer* output;  // null once the failure status has been sent
  bool usedLocal;        // the page got the evened-out light
  int strength;          // the strength given, or the map's proposal
};

// As RemoveBackground, with the paper map estimated first.  The local pass
// runs where the page has paper to map, in "auto" mode only where the map
// suggests it.  Elsewhere the page gets the global curve: at the map's
// strength when the local pass was asked for, and in "auto" mode at the
// global detection's, so that an evenly lit page comes out exactly as
// "GetBkgLevel" and "BackgroundRemoval" make it.
LocalOutcome RemoveLocalBackground(lua_State* L, const BitmapBuffer& source, bool strengthGiven,
                                   int strength, bool automatic) noexcept {
  LocalOutcome outcome{nullptr, false, strength};
  const unsigned char* inUse = LockSourceRows(source, 0, 0);
  if (!RefusedAsEmpty(L, kLocalBackgroundRemoval, source)) {
    CLocalBkgRemoval local;
    if (!EstimatePaper(local, source)) {
      CallBackFail(kLocalBackgroundRemoval, L);
    } else {
      outcome.usedLocal = local.hasPaperMap() && (!automatic || local.suggestsLocal());
      const bool globalDetection = !strengthGiven && automatic && !outcome.usedLocal;
      if (!strengthGiven && !globalDetection) outcome.strength = local.proposedStrength();
      if (globalDetection && !DetectBackgroundLevel(source, outcome.strength)) {
        CallBackFail(kLocalBackgroundRemoval, L);
      } else {
        outcome.output = ConvertOrCopy(L, source,
                                       Whitening{kLocalBackgroundRemoval, outcome.strength,
                                                 outcome.usedLocal ? &local : nullptr});
      }
    }
  }
  UnlockSourceRows(source, inUse);
  return outcome;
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

// The arguments are read by position and stay on the stack for the whole
// call, so the bitmap argument lives as long as the call does.
int ScriptLocalBackgroundRemoval(lua_State* L) {
  // As for "BackgroundRemoval": the status lock may be this thread's.
  if (InsideStatusCallBack()) {
    CallBackFail(kLocalBackgroundRemoval, L);
    return 0;
  }
  luaL_checktype(L, 1, LUA_TUSERDATA);
  const LBitmap* handle = static_cast<LBitmap*>(luaL_checkudata(L, 1, LBITMAP_TYPE_NAME));
  int strength = 0;
  const bool strengthGiven = OptionalStrengthArgument(L, 2, strength);
  const bool automatic = luaL_checkoption(L, 3, kLocalModes[0], kLocalModes) == 1;
  if (handle == nullptr) {
    OutputError("##err_argumrnt_not_LBitmap##");
    CallBackFail(kLocalBackgroundRemoval, L);
    return 0;
  }
  const BitmapBuffer* source = handle->bitmap;
  if (source == nullptr || !IsSupportedFormat(source->format)) {
    CallBackUnsupportedFormatOf(kLocalBackgroundRemoval, L);
    return 0;
  }
  const LocalOutcome outcome =
      RemoveLocalBackground(L, *source, strengthGiven, strength, automatic);
  if (outcome.output == nullptr) return 0;
  pushBitmap(L, outcome.output);
  lua_pushstring(L, outcome.usedLocal ? "local" : "global");
  lua_pushinteger(L, outcome.strength);
  CallBackOK(kLocalBackgroundRemoval, L);
  return 3;
}
