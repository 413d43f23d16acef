// The script's bitmaps: reading and holding an "LBitmap" argument, pushing
// a new one, the output bitmap's block, the whole-bitmap copy and the row
// walk of a host bitmap.

#include "ScriptBitmaps.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "BitmapBuffer.h"
#include "LBitmap.h"
#include "OutputStuff.h"
#include "RowStride.h"
#include "Win32Kernel.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

// 8 x alignment must fit the rule's 32-bit arithmetic; no usable stride
// comes near this.
constexpr std::uint32_t kLargestRuleAlignment = 1U << 28;

}  // namespace

// The checks come first and may raise; nothing with a destructor exists yet.
bool ReadBitmapArgument(lua_State* L, const char* functionName, BitmapArgument* argument) {
  luaL_checktype(L, -1, LUA_TUSERDATA);
  LBitmap* handle = static_cast<LBitmap*>(luaL_checkudata(L, -1, LBITMAP_TYPE_NAME));
  if (handle == nullptr) {
    // "argumrnt" is the host's spelling of this error key, kept byte for byte.
    OutputError("##err_argumrnt_not_LBitmap##");
    CallBackFail(functionName, L);
    return false;
  }
  lua_pushvalue(L, -1);
  argument->reference = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_settop(L, -2);
  argument->bitmap = handle->bitmap;
  return true;
}

void ReleaseBitmapArgument(lua_State* L, const BitmapArgument& argument) {
  luaL_unref(L, LUA_REGISTRYINDEX, argument.reference);
}

// Lua may raise its memory error in lua_newuserdata and lua_getfield, so no
// C++ object with a destructor lives across those calls; the trace lines
// build and drop theirs in between.
void* pushBitmap(lua_State* L, BitmapBuffer* bitmap) {
  if (bitmap == nullptr) return nullptr;
  LBitmap* handle = static_cast<LBitmap*>(lua_newuserdata(L, sizeof(LBitmap)));
  handle->bitmap = bitmap;
  handle->self = handle;
  LogPushedBitmap(*handle, bitmap, bitmap->width, bitmap->height);
  lua_getfield(L, LUA_REGISTRYINDEX, LBITMAP_TYPE_NAME);
  lua_setmetatable(L, -2);
  return handle;
}

BitmapBuffer* NewOutputBitmap(const BitmapBuffer& source) noexcept {
  void* block = GlobalAlloc(GMEM_ZEROINIT, sizeof(BitmapBuffer));
  if (block == nullptr) return nullptr;
  try {
    return new (block) BitmapBuffer(source.width, source.height, source.stride, source.format,
                                    source.resolution, 0, nullptr, false);
  } catch (...) {  // no pixels, or a geometry the library refuses
    GlobalFree(block);
    return nullptr;
  }
}

// The destructor runs before the block goes: it releases the pixels, which
// freeing the block alone would leak.
void DiscardOutputBitmap(BitmapBuffer* bitmap) noexcept {
  if (bitmap == nullptr) return;
  bitmap->~BitmapBuffer();
  GlobalFree(bitmap);
}

bool CopyPixels(const BitmapBuffer& source, BitmapBuffer& output) noexcept {
  const unsigned char* from = source.Lock(0, source.height);
  unsigned char* to = output.Lock(0, output.height);
  const bool locked = from != nullptr && to != nullptr;
  if (locked) std::memcpy(to, from, std::size_t{source.stride} * source.height);
  output.Unlock(to);
  source.Unlock(from);
  return locked;
}

RowLayout EngineRowLayout(const BitmapBuffer& bitmap) noexcept {
  const std::uint32_t alignment = RowFill(bitmap) + 1;
  const std::uint32_t bitsPerPixel = BitsPerPixel(bitmap.format);
  // Rows shorter than their pixels overlap; the engine refuses such a
  // geometry, and one row at a time would hide that.
  const std::uint64_t pixelBytes = std::uint64_t{bitmap.width} * bitsPerPixel / 8;
  if (bitmap.stride < pixelBytes) return RowLayout{alignment, false};
  const bool ruleGivesStride =
      alignment != 0 && alignment < kLargestRuleAlignment &&
      nuv::engine::rowStride(bitmap.width, bitsPerPixel, alignment) == bitmap.stride;
  if (ruleGivesStride) return RowLayout{alignment, false};
  return RowLayout{1, true};
}
