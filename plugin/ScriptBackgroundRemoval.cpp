// "BackgroundRemoval": whitens the background of an "LBitmap" into a new one.

#include <climits>

#include "BitmapArgument.h"
#include "BitmapBuffer.h"
#include "ImageBkgRemoval.h"
#include "LBitmap.h"
#include "OutputBitmap.h"
#include "OutputStuff.h"
#include "PixelCopy.h"
#include "RowLayout.h"
#include "ScriptFunctions.h"
#include "StripRun.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

constexpr const char* kFunctionName = "BackgroundRemoval";
constexpr int kDefaultStrength = 10;

// Formats 4 and 8 have the right depths but not the layouts the engine
// knows, so only these two pass.
bool IsSupportedFormat(ImageFormat format) {
  return format == IMAGE_FORMAT_RGB24 || format == IMAGE_FORMAT_GRAY8;
}

// The optional strength at the top of the stack, popped when present.  The
// engine clamps it to -100..100; the narrowing to int must not wrap a huge
// script number into a small one first.
int StrengthArgument(lua_State* L) {
  if (!lua_isnumber(L, -1)) return kDefaultStrength;
  const lua_Integer strength = luaL_checkinteger(L, -1);
  lua_settop(L, -2);
  if (strength < INT_MIN) return INT_MIN;
  if (strength > INT_MAX) return INT_MAX;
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
// than as the blank bitmap the conversion would leave.
bool CopyUnchanged(lua_State* L, const BitmapBuffer& source, BitmapBuffer& output) {
  if (CopyPixels(source, output)) return true;
  CallBackFail(kFunctionName, L);
  return false;
}

// The new bitmap, or null once the failure status has been sent.  Every C++
// object of the run lives and dies in here, so that the caller may go on to
// Lua calls that can raise.
BitmapBuffer* RemoveBackground(lua_State* L, const BitmapBuffer& source, int strength) {
  BitmapBuffer* output = NewOutputBitmap(source);
  if (output == nullptr) {
    CallBackFail(kFunctionName, L);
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
    CallBackFail(kFunctionName, L);
  }
  if (converted) return output;
  DiscardOutputBitmap(output);
  return nullptr;
}

}  // namespace

int ScriptBackgroundRemoval(lua_State* L) {
  const int strength = StrengthArgument(L);
  BitmapBuffer* source = nullptr;
  if (!ReadBitmapArgument(L, kFunctionName, &source)) return 0;
  if (source == nullptr || !IsSupportedFormat(source->format)) {
    CallBackUnsupportedFormat(L);
    return 0;
  }
  // No rows or no columns: there is nothing to cut into strips.
  if (source->width == 0 || source->height == 0) {
    CallBackFail(kFunctionName, L);
    return 0;
  }
  BitmapBuffer* output = RemoveBackground(L, *source, strength);
  if (output == nullptr) return 0;
  pushBitmap(L, output);
  CallBackOK(kFunctionName, L);
  return 1;
}
