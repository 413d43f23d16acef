/*
 * Whitens a page either in place through the module's engine classes or, where those cannot be
 * used, through the module's Lua script functions. Both public entries try the engine first and
 * fall back to WhitenByScript, which runs WhitenInLua as a protected call and exchanges data with
 * it through a WhitenCall. Ownership of the bitmaps crosses that boundary by hand: each pointer is
 * cleared on one side as the other takes it, so that a script error neither leaks nor frees twice.
 * The status board supplies the text that tells a cancelled run from a failure.
 */
#include "PageWhitener.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "HostBitmap.h"
#include "InPlaceWhitening.h"
#include "LuaBitmapType.h"

extern "C" {
#include <lauxlib.h>
}

namespace nuv {
namespace bkgremoval {
namespace {

// Shared between the C++ side and the protected Lua call.  Plain data only:
// the Lua side may raise.
struct WhitenCall {
  // Null once the handle has it; if still set after the call, the C++ side frees it.
  BitmapBuffer* source;  // handed to a Lua handle, which then owns it
  bool proposeStrength;
  // Input when a strength is given, and output when one is proposed.
  int strength;
  const char* localMode;  // "local" or "auto" for LocalBackgroundRemoval; null: global
  // Set when GetBkgLevel returned something other than a number.
  bool levelMissing;
  BitmapBuffer* result;  // taken over from the module's handle
  bool usedLocal;
};

constexpr const char* kLocalBackgroundRemoval = "LocalBackgroundRemoval";

// Takes the whitened bitmap out of the handle at the top of the stack, so
// that Lua's collector never frees it under the C++ side.
void TakeResult(lua_State* L, int index, WhitenCall* call) {
  // A value that is no bitmap handle leaves call->result null, which WhitenByScript then reads as
  // cancelled or failed.
  LBitmap* result = host::ToBitmapHandle(L, index);
  if (result != nullptr) {
    call->result = result->bitmap;
    result->bitmap = nullptr;
  }
}

// Runs the script functions on the page: "GetBkgLevel" (unless a strength
// is given) and "BackgroundRemoval", or "LocalBackgroundRemoval" alone.
// The source is released as soon as the result exists.
int WhitenInLua(lua_State* L) {
  WhitenCall* call = static_cast<WhitenCall*>(lua_touserdata(L, 1));
  // The handle is made while call->source is still set: if this raises for lack of memory, the
  // page still belongs to the C++ side.
  LBitmap* source = host::PushEmptyBitmap(L);
  source->bitmap = call->source;
  call->source = nullptr;
  // An absolute index, which stays right while arguments and results are pushed above it.
  const int sourceIndex = lua_gettop(L);
  if (call->localMode != nullptr) {
    lua_getfield(L, LUA_GLOBALSINDEX, kLocalBackgroundRemoval);
    lua_pushvalue(L, sourceIndex);
    if (call->proposeStrength) {
      // nil asks the script function to propose the strength itself.
      lua_pushnil(L);
    } else {
      lua_pushinteger(L, call->strength);
    }
    lua_pushstring(L, call->localMode);
    // The new bitmap, the curve the page got and the strength used.
    lua_call(L, 3, 3);
    // The three results lie at -3 (bitmap), -2 (curve) and -1 (strength).
    TakeResult(L, -3, call);
    const char* curve = lua_tostring(L, -2);
    call->usedLocal = curve != nullptr && std::strcmp(curve, "local") == 0;
    // Without a number the strength passed in stays, which is 0 when none was given.
    if (lua_isnumber(L, -1)) call->strength = static_cast<int>(lua_tointeger(L, -1));
  } else {
    if (call->proposeStrength) {
      lua_getfield(L, LUA_GLOBALSINDEX, "GetBkgLevel");
      lua_pushvalue(L, sourceIndex);
      lua_call(L, 1, 1);
      if (!lua_isnumber(L, -1)) {
        call->levelMissing = true;
        // Leaves the source to its handle, for the collector to free.
        return 0;
      }
      call->strength = static_cast<int>(lua_tointeger(L, -1));
      lua_pop(L, 1);
    }
    lua_getfield(L, LUA_GLOBALSINDEX, "BackgroundRemoval");
    lua_pushvalue(L, sourceIndex);
    lua_pushinteger(L, call->strength);
    lua_call(L, 2, 1);
    TakeResult(L, -1, call);
  }
  host::DiscardHostBitmap(source->bitmap);
  // Cleared so that the collector does not free the same bitmap again through the handle.
  source->bitmap = nullptr;
  return 0;
}

// The status must not be null; an empty one means that there is nothing to quote.
std::string StatusOrDefault(const char* status, const char* fallback) {
  return status[0] != '\0' ? status : fallback;
}

// Auto is the remaining case and leaves the choice of curve to the engine.
InPlaceCurve CurveOf(Background background) {
  return background == Background::Global  ? InPlaceCurve::Global
         : background == Background::Local ? InPlaceCurve::Local
                                           : InPlaceCurve::Automatic;
}

}  // namespace

PageWhitener::PageWhitener(lua_State* L, host::StatusBoard& board)
    : m_state(L), m_board(board), m_engine(FindModuleEngine(L)) {}

WhitenedPage PageWhitener::Whiten(HostBitmapPtr source, std::optional<int> strength,
                                  Background background) {
  // Without an engine, or with rows it cannot take, the page goes to the scripts; a null source
  // takes that way too.
  if (!m_engine || !source || !CanWhitenInPlace(*source)) {
    return WhitenByScript(std::move(source), strength, background);
  }
  const InPlaceOutcome outcome =
      WhitenInPlace(*m_engine, *source, strength, CurveOf(background), m_board);
  WhitenedPage whitened;
  whitened.strength = outcome.strength;
  whitened.local = outcome.local;
  whitened.cancelled = outcome.cancelled;
  // After a cancelled run the bitmap is not handed back and is freed with the parameter.
  if (!outcome.cancelled) whitened.bitmap = std::move(source);
  return whitened;
}

WhitenedPage PageWhitener::WhitenPixels(imageio::Page& page, std::optional<int> strength,
                                        Background background) {
  WhitenedPage whitened;
  // A page without pixels skips the engine and takes the script path.
  if (m_engine && page.width > 0 && page.height > 0) {
    PixelRows rows;
    rows.rows = page.pixels.data();
    rows.width = page.width;
    rows.height = page.height;
    rows.bitsPerPixel = page.format == imageio::PixelFormat::Grey8 ? 8 : 24;
    rows.resolution = page.dpi;
    const InPlaceOutcome outcome =
        WhitenInPlace(*m_engine, rows, strength, CurveOf(background), m_board);
    whitened.strength = outcome.strength;
    whitened.local = outcome.local;
    whitened.cancelled = outcome.cancelled;
    return whitened;
  }
  HostBitmapPtr source(host::BitmapFromPage(page));
  if (!source) throw std::bad_alloc();
  whitened = WhitenByScript(std::move(source), strength, background);
  if (whitened.cancelled) return whitened;
  const BitmapBuffer& bitmap = *whitened.bitmap;
  const unsigned char* rows = bitmap.Lock(0, bitmap.height);
  // Goes row by row because the bitmap's stride can be longer than the page's row; only rowBytes()
  // of each row are copied.
  for (std::uint32_t y = 0; y < page.height; ++y) {
    std::memcpy(page.row(y), rows + std::size_t{y} * bitmap.stride, page.rowBytes());
  }
  bitmap.Unlock(rows);
  // The pixels are in the page now, so the result carries no bitmap, as on the engine path.
  whitened.bitmap.reset();
  return whitened;
}

WhitenedPage PageWhitener::WhitenByScript(HostBitmapPtr source, std::optional<int> strength,
                                          Background background) {
  WhitenCall call{};
  // Released from the smart pointer because the Lua side takes it over through a raw pointer.
  call.source = source.release();
  call.proposeStrength = !strength.has_value();
  call.strength = strength.value_or(0);
  call.localMode = background == Background::Global  ? nullptr
                   : background == Background::Local ? "local"
                                                     : "auto";
  const char* function = call.localMode != nullptr ? kLocalBackgroundRemoval : "BackgroundRemoval";
  // Drops the status of an earlier page, so that what is read after the call belongs to this one.
  m_board.forgetFinal();
  // lua_cpcall turns a raised Lua error into a non-zero status with the message on the stack,
  // instead of letting it jump through C++ frames.
  const int status = lua_cpcall(m_state, WhitenInLua, &call);
  // Whatever the Lua side did not take over is still ours.
  host::DiscardHostBitmap(call.source);
  // Owned before the status is looked at, so the throws below free it.
  HostBitmapPtr result(call.result);
  if (status != 0) {
    const char* message = lua_tostring(m_state, -1);
    // Copied before the pop, after which Lua may collect the string.
    std::string text = message != nullptr ? message : "script error";
    lua_pop(m_state, 1);
    // A full collection frees the source bitmap now if its handle was left behind by the error,
    // rather than at some later time.
    lua_gc(m_state, LUA_GCCOLLECT, 0);
    throw WhiteningError(text);
  }
  if (call.levelMissing) {
    throw WhiteningError("no background level proposed (" +
                         StatusOrDefault(m_board.lastFinal(), "GetBkgLevel gave no number") + ")");
  }
  WhitenedPage whitened;
  whitened.strength = call.strength;
  whitened.local = call.usedLocal;
  if (!result) {
    // With no bitmap, only the exact status, such as "BackgroundRemoval:FALSE", counts as
    // cancelled; another status is quoted in the error.
    if (std::strcmp(m_board.lastFinal(), (std::string(function) + ":FALSE").c_str()) == 0) {
      whitened.cancelled = true;
      return whitened;
    }
    throw WhiteningError(
        "not whitened (" +
        StatusOrDefault(m_board.lastFinal(), (std::string(function) + " gave no bitmap").c_str()) +
        ")");
  }
  whitened.bitmap = std::move(result);
  return whitened;
}

}  // namespace bkgremoval
}  // namespace nuv
