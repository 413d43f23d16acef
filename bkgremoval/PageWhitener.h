// Whitening one page through the script functions that the module
// registered.  With the global curve "GetBkgLevel" proposes the strength
// (unless one is given) and "BackgroundRemoval" makes the whitened bitmap;
// with the local background (or the automatic choice between the two)
// "LocalBackgroundRemoval" does both, its strength proposed by the paper
// map.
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

// Which curve whitens a page: the one global curve, the curve relative to
// the local paper tone, or whichever of the two the paper map suggests.
enum class Background { Auto, Global, Local };

struct WhitenedPage {
  HostBitmapPtr bitmap;
  int strength = 0;
  bool local = false;      // the page got the local background curve
  bool cancelled = false;  // the run stopped at the cancel event; no bitmap
};

class PageWhitener {
 public:
  // board: the status board behind the state's CallBack.
  PageWhitener(lua_State* L, host::StatusBoard& board) : m_state(L), m_board(board) {}

  // Takes the source bitmap, which is freed as soon as the whitened one
  // exists.  Must run on the thread that owns the Lua state.  Throws
  // WhiteningError when a script function fails.
  WhitenedPage Whiten(HostBitmapPtr source, std::optional<int> strength,
                      Background background = Background::Global);

 private:
  lua_State* m_state;
  host::StatusBoard& m_board;
};

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_PAGEWHITENER_H
