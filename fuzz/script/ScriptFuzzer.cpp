// Fuzzes the three script functions from Lua: argument values and types
// (bitmaps of every format code, odd sizes and strides, bitmap handles
// without a bitmap, strengths out of range, huge, NaN, numeric strings,
// tables, foreign userdata, nothing at all), optionally with a cancellation
// already requested.  Every call is made through lua_pcall and must leave
// the stack balanced, send exactly one final status that agrees with its
// result, return a bitmap only with its function's ":OK", leave no row of
// any bitmap locked, and release whatever it did not hand back: after each
// input every bitmap is collected and none may be left alive.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "BitmapBuffer.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "ImageBkgRemoval.h"
#include "ModuleHost.h"
#include "Win32Kernel.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

using nuv::fuzz::FuzzInput;
using nuv_test::ModuleHost;
using nuv_test::ScriptHost;

constexpr const char* kBackgroundRemoval = "BackgroundRemoval";
constexpr const char* kGetBkgLevel = "GetBkgLevel";
constexpr const char* kLocalBackgroundRemoval = "LocalBackgroundRemoval";

ModuleHost* g_host = nullptr;
HANDLE g_cancelEvent = nullptr;

// The creator's handle removes the event, which must not outlive the run.
void closeCancelEvent() {
  if (g_cancelEvent != nullptr) CloseHandle(g_cancelEvent);
  g_cancelEvent = nullptr;
}

enum class Argument {
  kNil,
  kBoolean,
  kInteger,
  kRawNumber,
  kOddNumber,
  kString,
  kTable,
  kBitmap,
  kEmptyHandle,
  kBareUserdata,
  kForeignUserdata,
  kFunction,
  kLightUserdata,
};

// What the fuzzer knows of the bitmap it pushed, to check the result by.
struct PushedBitmap {
  BitmapBuffer* bitmap = nullptr;
  std::vector<std::uint8_t> pixels;  // every row, fill bytes included
};

struct CallPlan {
  bool backgroundRemoval = true;
  bool local = false;  // LocalBackgroundRemoval in place of BackgroundRemoval
  bool cancelFirst = false;
  std::vector<Argument> arguments;
};

ImageFormat fuzzFormat(FuzzInput& in) {
  static constexpr std::int32_t kFormats[] = {3, 5, 3, 5, 3, 5, 3,  5,  4,  8,
                                              0, 1, 2, 6, 7, 9, 10, 11, -1, 200};
  return static_cast<ImageFormat>(in.pick(kFormats));
}

// NUV_FUZZ_USUAL_STRIDES=1 keeps to the strides hosts usually have (packed,
// or padded to 4 bytes), so that a campaign can look past a known fault
// with other paddings.
bool usualStridesOnly() {
  static const bool usual = [] {
    const char* value = std::getenv("NUV_FUZZ_USUAL_STRIDES");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return usual;
}

unsigned fuzzStride(FuzzInput& in, unsigned width, ImageFormat format) {
  const unsigned packed = nuv_test::PackedStride(width, format);
  const unsigned choice = in.byte() % 4U;
  if (usualStridesOnly()) return choice % 2 == 0 ? packed : AlignedStride(width, format);
  switch (choice) {
    case 0:
      return packed;
    case 1:
      return AlignedStride(width, format);
    case 2:
      return packed + in.byte() % 9U;
    default:
      return in.u16() % 2000U;  // possibly too short: the host refuses those
  }
}

// A bitmap of fuzzed geometry, its rows filled from the input.  Heights of
// 400 rows and more are cut into strips by the module.
PushedBitmap pushFuzzedBitmap(FuzzInput& in) {
  const ImageFormat format = fuzzFormat(in);
  const unsigned width = in.u16() % 300U;
  const unsigned height = in.byte() < 160 ? in.u16() % 64U : 380U + in.u16() % 140U;
  const unsigned stride = fuzzStride(in, width, format);
  PushedBitmap pushed;
  pushed.bitmap = nuv_test::NewHostBitmap(width, height, stride, format, in.u16());
  if (pushed.bitmap != nullptr) {
    unsigned char* rows = pushed.bitmap->Lock(0, height);
    const std::size_t bytes = std::size_t{stride} * height;
    for (std::size_t i = 0; i < bytes && rows != nullptr; ++i) {
      rows[i] = in.restSize() == 0 ? static_cast<unsigned char>(200 + i % 50)
                                   : in.restData()[i % in.restSize()];
    }
    if (rows != nullptr) {
      pushed.pixels.assign(rows, rows + bytes);
      pushed.bitmap->Unlock(rows);
    }
  }
  g_host->PushBitmap(pushed.bitmap);
  return pushed;
}

double oddNumber(FuzzInput& in) {
  static const double kOdd[] = {std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                1e300,
                                -1e300,
                                2147483648.0,
                                -2147483649.0,
                                9007199254740993.0,
                                0.5,
                                -0.5,
                                100.5,
                                101,
                                -101,
                                150,
                                -150,
                                99.999,
                                -0.0,
                                18446744073709551616.0,
                                -9223372036854775808.0};
  return in.pick(kOdd);
}

void pushArgument(FuzzInput& in, Argument kind, std::vector<PushedBitmap>& bitmaps) {
  lua_State* L = g_host->state();
  static const char* const kStrings[] = {"10",    "-5",  "0x20", "abc", "",
                                         "1e400", "nan", " 7 ",  "150", "-1e9"};
  switch (kind) {
    case Argument::kNil:
      lua_pushnil(L);
      break;
    case Argument::kBoolean:
      lua_pushboolean(L, in.byte() & 1);
      break;
    case Argument::kInteger:
      lua_pushnumber(L, static_cast<lua_Number>(static_cast<std::int32_t>(in.u32())));
      break;
    case Argument::kRawNumber: {
      const std::uint64_t bits = in.u64();
      double value = 0;
      std::memcpy(&value, &bits, sizeof value);
      lua_pushnumber(L, value);
      break;
    }
    case Argument::kOddNumber:
      lua_pushnumber(L, oddNumber(in));
      break;
    case Argument::kString:
      lua_pushstring(L, in.pick(kStrings));
      break;
    case Argument::kTable:
      lua_createtable(L, 0, 0);
      break;
    case Argument::kBitmap:
      bitmaps.push_back(pushFuzzedBitmap(in));
      break;
    case Argument::kEmptyHandle:
      g_host->PushBitmap(nullptr);
      break;
    case Argument::kBareUserdata:
      *static_cast<void**>(lua_newuserdata(L, sizeof(void*))) = nullptr;
      break;
    case Argument::kForeignUserdata:
      *static_cast<void**>(lua_newuserdata(L, sizeof(void*))) = nullptr;
      luaL_newmetatable(L, "NotABitmap");
      lua_setmetatable(L, -2);
      break;
    case Argument::kFunction:
      lua_getglobal(L, "print");
      break;
    case Argument::kLightUserdata:
      lua_pushlightuserdata(L, &bitmaps);
      break;
  }
}

CallPlan decodePlan(FuzzInput& in) {
  CallPlan plan;
  const std::uint8_t head = in.byte();
  plan.backgroundRemoval = (head & 1) == 0;
  plan.local = plan.backgroundRemoval && (head & 0x30) == 0x30;
  plan.cancelFirst = (head & 0x0E) == 0x0E;
  // Mostly the shapes a script would use: a bitmap, then maybe a strength.
  const unsigned count = in.byte() % 4;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint8_t kind = in.byte();
    if (i == 0 && kind < 160) {
      plan.arguments.push_back(Argument::kBitmap);
    } else if (i == 1 && kind < 128) {
      plan.arguments.push_back(kind < 64 ? Argument::kInteger : Argument::kOddNumber);
    } else {
      plan.arguments.push_back(static_cast<Argument>(kind % 13));
    }
  }
  return plan;
}

bool isNumberArgument(Argument kind) {
  return kind == Argument::kInteger || kind == Argument::kRawNumber ||
         kind == Argument::kOddNumber || kind == Argument::kString;
}

bool isFinal(const std::string& status, const char* function) {
  const std::string prefix = std::string(function) + ":";
  return status.compare(0, prefix.size(), prefix) == 0 &&
         status.compare(prefix.size(), 1, "%") != 0;
}

void checkStatuses(const nuv_test::CallOutcome& outcome, const char* function, int okResults) {
  if (outcome.status != 0) {
    NUV_FUZZ_CHECK(outcome.statuses.empty(), "an argument error comes before any status");
    return;
  }
  NUV_FUZZ_CHECK(!outcome.statuses.empty(), "a call that returns sends a final status");
  for (std::size_t i = 0; i + 1 < outcome.statuses.size(); ++i) {
    NUV_FUZZ_CHECK(!isFinal(outcome.statuses[i], function), "only the last status is final");
  }
  const std::string& last = outcome.statuses.back();
  NUV_FUZZ_CHECK(isFinal(last, function), "the last status is final");
  const bool ok = last == std::string(function) + ":OK";
  NUV_FUZZ_CHECK(ok == (outcome.results != 0), "OK exactly when there is a result");
  NUV_FUZZ_CHECK(outcome.results == 0 || outcome.results == okResults, "all results or none");
}

// The expected output: every row through the engine on its own, at the
// bitmap's own stride, whatever that is.  Strength 0 hands the page back
// unchanged.
std::vector<std::uint8_t> expectedPixels(const PushedBitmap& source, int strength) {
  std::vector<std::uint8_t> pixels = source.pixels;
  CImageBkgRemoval engine;
  if (!engine.Create(strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, 1)) return pixels;
  const BitmapBuffer& in = *source.bitmap;
  for (std::size_t y = 0; y < in.height && !pixels.empty(); ++y) {
    unsigned char* row = pixels.data() + y * in.stride;
    engine.Apply(in.width, 1, BitsPerPixel(in.format), row, row);
  }
  return pixels;
}

void checkOutputBitmap(const PushedBitmap& source, const BitmapBuffer& output, int strength) {
  const BitmapBuffer& in = *source.bitmap;
  NUV_FUZZ_CHECK(output.width == in.width && output.height == in.height &&
                     output.stride == in.stride && output.format == in.format &&
                     output.resolution == in.resolution,
                 "the output has the source's geometry");
  NUV_FUZZ_CHECK(output.OpenLocks() == 0, "no output row stays locked");
  const std::vector<std::uint8_t> expected = expectedPixels(source, strength);
  const unsigned char* rows = output.Lock(0, output.height);
  const std::size_t rowBytes = (std::size_t{in.width} * BitsPerPixel(in.format)) / 8;
  for (std::size_t y = 0; y < in.height && rowBytes != 0; ++y) {
    const bool same =
        std::memcmp(rows + y * in.stride, expected.data() + y * in.stride, rowBytes) == 0;
    if (!same) {
      std::fprintf(stderr, "row %zu of %ux%u, stride %u, format %d, strength %d\n", y, in.width,
                   in.height, in.stride, static_cast<int>(in.format), strength);
    }
    NUV_FUZZ_CHECK(same, "every output row equals the engine's conversion");
  }
  output.Unlock(rows);
}

// The level of a packed copy of the rows, which walks the same pixels
// whatever stride the bitmap has.
int expectedLevel(const PushedBitmap& source) {
  const BitmapBuffer& in = *source.bitmap;
  const std::size_t rowBytes = (std::size_t{in.width} * BitsPerPixel(in.format)) / 8;
  std::vector<std::uint8_t> packed(std::max<std::size_t>(1, rowBytes * in.height));
  // Rows without bytes have nothing to copy (and no buffer to copy from).
  for (std::size_t y = 0; y < in.height && rowBytes != 0; ++y) {
    std::memcpy(packed.data() + y * rowBytes, source.pixels.data() + y * in.stride, rowBytes);
  }
  CImageBkgRemoval engine;
  const int level = engine.CalcAutoBackgroundLevel(SAutoBkgRemovalParams(), in.width, in.height,
                                                   BitsPerPixel(in.format), packed.data());
  return CImageBkgRemoval::detectedStrength(level);
}

int expectedStrength(lua_State* L, const CallPlan& plan, int top) {
  if (plan.arguments.empty() || !isNumberArgument(plan.arguments.back()) || !lua_isnumber(L, top)) {
    return 10;
  }
  // Truncated, and clamped before any conversion to an integer: 1e300 and
  // infinity are 100.  NaN raises the argument error; its result is not read.
  const lua_Number value = lua_tonumber(L, top);
  if (std::isnan(value)) return 10;
  return static_cast<int>(std::clamp<lua_Number>(value, -100, 100));
}

bool nanStrength(lua_State* L, const CallPlan& plan, int top) {
  return !plan.arguments.empty() && isNumberArgument(plan.arguments.back()) &&
         lua_isnumber(L, top) && std::isnan(lua_tonumber(L, top));
}

void checkResult(const CallPlan& plan, const nuv_test::CallOutcome& outcome,
                 const std::vector<PushedBitmap>& bitmaps, int strength) {
  lua_State* L = g_host->state();
  if (outcome.status != 0 || outcome.results == 0) return;
  if (plan.local) {
    NUV_FUZZ_CHECK(ScriptHost::IsBitmapHandle(L, -3) && ScriptHost::BitmapAt(L, -3) != nullptr,
                   "LocalBackgroundRemoval returns an LBitmap first");
    const char* used = lua_tostring(L, -2);
    NUV_FUZZ_CHECK(
        used != nullptr && (std::strcmp(used, "local") == 0 || std::strcmp(used, "global") == 0),
        "then what the page got");
    const lua_Number usedStrength = lua_tonumber(L, -1);
    NUV_FUZZ_CHECK(lua_type(L, -1) == LUA_TNUMBER && usedStrength >= -100 && usedStrength <= 100 &&
                       usedStrength == std::floor(usedStrength),
                   "then the whole strength used");
    return;
  }
  // Only the plain shapes of a call say which bitmap the result is made of.
  const bool plain = !bitmaps.empty() && plan.arguments[0] == Argument::kBitmap &&
                     bitmaps[0].bitmap != nullptr &&
                     (plan.arguments.size() == 1 ||
                      (plan.arguments.size() == 2 && isNumberArgument(plan.arguments[1])));
  if (plan.backgroundRemoval) {
    NUV_FUZZ_CHECK(ScriptHost::IsBitmapHandle(L, -1), "BackgroundRemoval returns an LBitmap");
    const BitmapBuffer* output = ScriptHost::BitmapAt(L, -1);
    NUV_FUZZ_CHECK(output != nullptr, "the returned LBitmap holds a bitmap");
    if (plain) checkOutputBitmap(bitmaps[0], *output, strength);
    return;
  }
  NUV_FUZZ_CHECK(lua_type(L, -1) == LUA_TNUMBER, "GetBkgLevel returns a number");
  const lua_Number level = lua_tonumber(L, -1);
  NUV_FUZZ_CHECK(level >= 0 && level <= 100 && level == std::floor(level),
                 "the level is a whole strength 0..100");
  if (plain) {
    const BitmapBuffer& in = *bitmaps[0].bitmap;
    const int expected = expectedLevel(bitmaps[0]);
    if (static_cast<int>(level) != expected) {
      std::fprintf(stderr, "level %d, expected %d, of %ux%u, stride %u, format %d\n",
                   static_cast<int>(level), expected, in.width, in.height, in.stride,
                   static_cast<int>(in.format));
    }
    NUV_FUZZ_CHECK(static_cast<int>(level) == expected,
                   "the level is the detection's on the bitmap's rows");
  }
}

void runCall(FuzzInput& in) {
  lua_State* L = g_host->state();
  const CallPlan plan = decodePlan(in);
  const int base = lua_gettop(L);
  std::vector<PushedBitmap> bitmaps;
  for (const Argument kind : plan.arguments) pushArgument(in, kind, bitmaps);
  const int strength = expectedStrength(L, plan, lua_gettop(L));
  const bool refusedStrength =
      plan.backgroundRemoval && !plan.local && nanStrength(L, plan, lua_gettop(L));
  if (plan.cancelFirst) SetEvent(g_cancelEvent);
  const char* function = plan.local               ? kLocalBackgroundRemoval
                         : plan.backgroundRemoval ? kBackgroundRemoval
                                                  : kGetBkgLevel;
  const nuv_test::CallOutcome outcome =
      g_host->Call(function, static_cast<int>(plan.arguments.size()));
  ResetEvent(g_cancelEvent);
  NUV_FUZZ_CHECK(lua_gettop(L) == base + outcome.results, "the stack holds only the results");
  checkStatuses(outcome, function, plan.local ? 3 : 1);
  if (refusedStrength) NUV_FUZZ_CHECK(outcome.status != 0, "a NaN strength is an argument error");
  for (const PushedBitmap& pushed : bitmaps) {
    NUV_FUZZ_CHECK(pushed.bitmap == nullptr || pushed.bitmap->OpenLocks() == 0,
                   "no source row stays locked");
  }
  checkResult(plan, outcome, bitmaps, strength);
  lua_settop(L, base);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static ModuleHost host;
  g_host = &host;
  const std::string name = "Local\\IMAGEENG_CANCELED_EVENT_" + std::to_string(_getpid());
  g_cancelEvent = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  NUV_FUZZ_CHECK(g_cancelEvent != nullptr, "the cancel event can be created");
  std::atexit(closeCancelEvent);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (g_host == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
  FuzzInput in(data, size);
  const unsigned calls = 1 + in.byte() % 3;
  for (unsigned i = 0; i < calls; ++i) runCall(in);
  g_host->CollectGarbage();
  NUV_FUZZ_CHECK(BitmapBuffer::LiveInstances() == 0, "every bitmap is released");
  return 0;
}
