// Whitening one page through the script functions that the module
// registered.  With the global curve "GetBkgLevel" proposes the strength
// (unless one is given) and "BackgroundRemoval" makes the whitened bitmap;
// with the local background (or the automatic choice between the two)
// "LocalBackgroundRemoval" does both, its strength proposed by the paper
// map.
#ifndef NUV_BKGREMOVAL_TOOL_PAGEWHITENER_H
#define NUV_BKGREMOVAL_TOOL_PAGEWHITENER_H

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "HostBitmap.h"
#include "ImageIO.h"
#include "ModuleEngine.h"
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
  PageWhitener(lua_State* L, host::StatusBoard& board);

  // Takes the source bitmap.  Where the module's engine classes can be
  // reached and the bitmap's rows suit them, its rows are whitened where
  // they lie and the same bitmap comes back (or none, when cancelled);
  // otherwise through the script functions, which make a new bitmap, and
  // the source is freed as soon as that exists.  The pixels are the same
  // either way.  Must run on the thread that owns the Lua state.  Throws
  // WhiteningError when the whitening fails, and std::bad_alloc.
  WhitenedPage Whiten(HostBitmapPtr source, std::optional<int> strength,
                      Background background = Background::Global);

  // A page's own pixels whitened where they lie (through a host bitmap
  // and the script functions, copied back, where the engine classes
  // cannot be reached): the result has no bitmap.  As Whiten otherwise.
  WhitenedPage WhitenPixels(imageio::Page& page, std::optional<int> strength,
                            Background background);

  // The module's engine classes, or null when they cannot be reached.
  const ModuleEngineCalls* engine() const { return m_engine.get(); }

  // The same through the script functions always.
  WhitenedPage WhitenByScript(HostBitmapPtr source, std::optional<int> strength,
                              Background background = Background::Global);

 private:
  lua_State* m_state;
  host::StatusBoard& m_board;
  std::shared_ptr<const ModuleEngineCalls> m_engine;  // null: the script functions only
};

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_PAGEWHITENER_H
