// Whitening one page through the script functions that the module
// registered: "GetBkgLevel" proposes the strength (unless one is given),
// "BackgroundRemoval" makes the whitened bitmap.
#ifndef NUV_BKGREMOVAL_TOOL_PAGEWHITENER_H
#define NUV_BKGREMOVAL_TOOL_PAGEWHITENER_H

#include <optional>
#include <stdexcept>
#include <string>

#include "ImageIO.h"
#include "StatusBoard.h"

extern "C" {
#include <lua.h>
}

namespace nuv {
namespace bkgremoval {

// A page the module did not whiten, with the status it sent.
class WhiteningError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WhitenedPage {
  imageio::Page page;
  int strength = 0;
  bool cancelled = false;  // the run stopped at the cancel event; page is empty
};

class PageWhitener {
 public:
  // board: the status board behind the state's CallBack.
  PageWhitener(lua_State* L, host::StatusBoard& board) : m_state(L), m_board(board) {}

  // Takes the page (its memory is freed as soon as the bitmap holds it).
  // Throws WhiteningError when a script function fails and ImageError or
  // std::bad_alloc for memory.
  WhitenedPage Whiten(imageio::Page page, std::optional<int> strength);

 private:
  lua_State* m_state;
  host::StatusBoard& m_board;
};

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_PAGEWHITENER_H
