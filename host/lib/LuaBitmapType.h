// The host's "LBitmap" type in a Lua state: the registry metatable that the
// module gives to the bitmaps it pushes, and the script-facing functions.
//
//   LBitmap.read(path [, page])      -> bitmap | nil, message   (pages from 1)
//   LBitmap.pages(path)              -> count  | nil, message
//   LBitmap.new(w, h, "grey"|"rgb" [, dpi]) -> zero-filled bitmap
//   LBitmap.save(path, {bitmap, ...} [, format]) -> true | nil, message
//   bitmap:save(path [, format])     -> true | nil, message
//   bitmap:width(), :height(), :format() ("grey"/"rgb"), :resolution()
//   bitmap:get(x, y)                 -> grey | r, g, b      (x, y from 0)
//   bitmap:set(x, y, grey | r, g, b)
//   bitmap:release()                 frees the pixels now rather than at
//                                    the next collection; an error while a
//                                    running call uses the bitmap (from
//                                    CallBack)
// The format of save is a name such as "png" or "tif"; without it the
// extension of path decides.  File problems are returned as nil and a
// message, as io.open does; misuse (wrong argument types, coordinates out
// of range, a released bitmap) raises an error.
#ifndef NUV_HOST_LIB_LUABITMAPTYPE_H
#define NUV_HOST_LIB_LUABITMAPTYPE_H

#include <cstdint>

#include "LBitmap.h"

namespace nuv {
namespace host {

// Creates the registry metatable "LBitmap" and the global table LBitmap.
// Pages with more than pixelLimit pixels are refused by read and new.  May
// raise a Lua memory error: call it in protected mode.
void RegisterBitmapType(lua_State* L, std::uint64_t pixelLimit);

// Pushes a new "LBitmap" that holds no bitmap yet, and returns it; attach a
// bitmap by storing it in the block's first word, after which the userdata
// owns it.  Pushing first means that a bitmap is never unowned while Lua
// may raise.  May raise a Lua memory error.
LBitmap* PushEmptyBitmap(lua_State* L);

// The "LBitmap" at index, or null when the value is something else.
// Never raises.
LBitmap* ToBitmapHandle(lua_State* L, int index);

}  // namespace host
}  // namespace nuv

#endif  // NUV_HOST_LIB_LUABITMAPTYPE_H
