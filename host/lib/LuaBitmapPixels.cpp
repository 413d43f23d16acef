// Creating bitmaps and touching single pixels from scripts: enough for
// tests and small compositions, not for bulk work.
#include <exception>

#include "HostBitmap.h"
#include "LuaBitmapFunctions.h"
#include "LuaBitmapType.h"

extern "C" {
#include <lauxlib.h>
}

namespace nuv {
namespace host {
namespace {

// The order matters: luaL_checkoption returns the position in this list, and BitmapNew takes 2 as
// RGB and 0 or 1 as grey. The null ends the list.
const char* const kFormatNames[] = {"grey", "gray", "rgb", nullptr};

// Turns exceptions into a text and a null result, so that BitmapNew raises its Lua error only
// after the C++ unwinding is over.
BitmapBuffer* CreateBitmap(unsigned width, unsigned height, ImageFormat format, int dpi,
                           char* error) noexcept {
  try {
    return CreateHostBitmap(width, height, format, dpi);
  } catch (const std::bad_alloc&) {
    CopyErrorText(error, "not enough memory for the bitmap");
  } catch (const std::exception& failure) {
    CopyErrorText(error, failure.what());
  } catch (...) {
    CopyErrorText(error, "cannot create the bitmap");
  }
  return nullptr;
}

unsigned CheckDimension(lua_State* L, int index) {
  const lua_Integer value = luaL_checkinteger(L, index);
  // The upper bound is the largest 32-bit int, so the casts to int in BitmapNew's limit message
  // keep the value.
  luaL_argcheck(L, value >= 1 && value <= 0x7FFFFFFF, index, "must be at least 1");
  return static_cast<unsigned>(value);
}

unsigned char CheckSample(lua_State* L, int index) {
  const lua_Integer value = luaL_checkinteger(L, index);
  luaL_argcheck(L, value >= 0 && value <= 255, index, "must lie in 0..255");
  return static_cast<unsigned char>(value);
}

// Checks the coordinates at index and index + 1 and returns the pixel's
// byte offset in its row.
unsigned CheckPixelColumn(lua_State* L, const BitmapBuffer& bitmap, int index, unsigned& row) {
  const lua_Integer x = luaL_checkinteger(L, index);
  const lua_Integer y = luaL_checkinteger(L, index + 1);
  // Both bounds are tested while the values are signed; cast first, a negative coordinate would
  // turn into a huge unsigned one.
  luaL_argcheck(L, x >= 0 && x < static_cast<lua_Integer>(bitmap.width), index,
                "x outside the bitmap");
  luaL_argcheck(L, y >= 0 && y < static_cast<lua_Integer>(bitmap.height), index + 1,
                "y outside the bitmap");
  if (bitmap.format != IMAGE_FORMAT_GRAY8 && bitmap.format != IMAGE_FORMAT_RGB24) {
    luaL_error(L, "pixels of grey and RGB bitmaps only");
  }
  row = static_cast<unsigned>(y);
  // In an RGB row the pixel at x = 5 starts at byte 15, in a grey row at byte 5.
  return static_cast<unsigned>(x) * (bitmap.format == IMAGE_FORMAT_RGB24 ? 3U : 1U);
}

}  // namespace

int BitmapNew(lua_State* L) {
  const unsigned width = CheckDimension(L, 1);
  const unsigned height = CheckDimension(L, 2);
  const int option = luaL_checkoption(L, 3, nullptr, kFormatNames);
  const lua_Integer dpi = luaL_optinteger(L, 4, 0);
  luaL_argcheck(L, dpi >= 0 && dpi <= 0x7FFFFFFF, 4, "must not be negative");
  // Multiplied as doubles because a 32-bit product could wrap: 70000 x 70000 is 4.9e9, above the
  // unsigned maximum of about 4.29e9.
  if (static_cast<double>(width) * height > PixelLimitUpvalue(L)) {
    return luaL_error(L, "%dx%d is more pixels than the limit", static_cast<int>(width),
                      static_cast<int>(height));
  }
  const ImageFormat format = option == 2 ? IMAGE_FORMAT_RGB24 : IMAGE_FORMAT_GRAY8;
  LBitmap* handle = PushEmptyBitmap(L);
  char error[kErrorTextCapacity];
  handle->bitmap = CreateBitmap(width, height, format, static_cast<int>(dpi), error);
  // Unlike read, a failure here raises instead of returning nil. The handle is still empty then,
  // so its finaliser has nothing to free.
  if (handle->bitmap == nullptr) return luaL_error(L, "%s", error);
  return 1;
}

int BitmapGet(lua_State* L) {
  const BitmapBuffer* bitmap = CheckLiveBitmap(L, 1);
  unsigned row = 0;
  const unsigned column = CheckPixelColumn(L, *bitmap, 2, row);
  const unsigned char* pixels = bitmap->Lock(row, 1);
  const int channels = bitmap->format == IMAGE_FORMAT_RGB24 ? 3 : 1;
  unsigned char samples[3];
  // The samples are copied out so that the lock can close before the results are pushed. A lock
  // left open would make set and release refuse the bitmap.
  for (int c = 0; c < channels; ++c) samples[c] = pixels[column + static_cast<unsigned>(c)];
  bitmap->Unlock(pixels);
  for (int c = 0; c < channels; ++c) lua_pushinteger(L, samples[c]);
  return channels;
}

// A bitmap with open locks is being read by a running call of the module,
// from whose CallBack this may come: its workers read the pixels while the
// script runs, so a write now would race with them.
int BitmapSet(lua_State* L) {
  BitmapBuffer* bitmap = CheckLiveBitmap(L, 1);
  unsigned row = 0;
  const unsigned column = CheckPixelColumn(L, *bitmap, 2, row);
  const int channels = bitmap->format == IMAGE_FORMAT_RGB24 ? 3 : 1;
  unsigned char samples[3];
  // Samples start at argument 4: grey uses only that one, RGB uses 4 to 6. All are checked before
  // the lock is taken, since a raise between Lock and Unlock would leave it open, and a bad third
  // value must not leave a half-written pixel.
  for (int c = 0; c < channels; ++c) samples[c] = CheckSample(L, 4 + c);
  if (bitmap->OpenLocks() != 0) {
    return luaL_error(L,
                      "bitmap is in use by a running call; set its pixels once the call returns");
  }
  unsigned char* pixels = bitmap->Lock(row, 1);
  for (int c = 0; c < channels; ++c) pixels[column + static_cast<unsigned>(c)] = samples[c];
  bitmap->Unlock(pixels);
  return 0;
}

}  // namespace host
}  // namespace nuv
