// Whitening one page through the script functions that the module
// registered: "GetBkgLevel" proposes the strength (unless one is given),
// "BackgroundRemoval" makes the whitened bitmap.
#ifndef NUV_BKGREMOVAL_TOOL_PAGEWHITENER_H
#define NUV_BKGREMOVAL_TOOL_PAGEWHITENER_H

#include <optional>
#include <stdexcept>
#include <string>

#include "HostBitmap.h"
#include "StatusBoard.h"

extern "C" {
#include <lua.h>
}

namespace nuv {
namespace bkgremoval {

using host::HostBitmapPtr;

// A page the module did not whiten, with the status it sent.
class WhiteningError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WhitenedPage {
  HostBitmapPtr bitmap;
  int strength = 0;
  bool cancelled = false;  // the run stopped at the cancel event; no bitmap
};

class PageWhitener {
 public:
  // board: the status board behind the state's CallBack.
  PageWhitener(lua_State* L, host::StatusBoard& board) : m_state(L), m_board(board) {}

  // Takes the source bitmap, which is freed as soon as the whitened one
  // exists.  Must run on the thread that owns the Lua state.  Throws
  // WhiteningError when a script function fails.
  WhitenedPage Whiten(HostBitmapPtr source, std::optional<int> strength);

 private:
  lua_State* m_state;
  host::StatusBoard& m_board;
};

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_PAGEWHITENER_H
