// Whitening a page that lies in an array's memory, as bkgremoval whitens a
// decoded page with --background and --strength: the global curve of
// CImageBkgRemoval, or the local whitening of CLocalBkgRemoval relative to
// the paper tone around each pixel, mid-tone 150.  The pixels are the
// engine's own, whatever the layouts of source and target.
#ifndef NUV_PYTHON_ARRAYWHITENING_H
#define NUV_PYTHON_ARRAYWHITENING_H

#include <optional>
#include <stdexcept>

#include "PageLayout.h"

namespace nuv {
namespace python {

// global: one curve for the page; local: relative to the paper map; auto:
// local where the paper map suggests it, global elsewhere.
enum class Background { Global, Local, Auto };

// A page the engine refuses (too large for its 32-bit row geometry, or
// one the paper map cannot be made for).
class PageRefused : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct WhiteningChoice {
  int strength = 0;    // the one given, else the page's proposal
  bool local = false;  // the page gets the local whitening
};

// Throws PageRefused for a page whose samples, packed, would not fit the
// engine's 32-bit sizes.
void CheckPageSize(const PageLayout& page);

// The strength and the whitening that the page gets: a strength given
// stands; without one, "GetBkgLevel"'s proposal for the global curve (0 for
// a page smaller than one block of the detection) and the paper map's for
// local and auto.  A page with too little paper to map gets the global
// curve in every mode.  dpi: the page's resolution, 0 when unknown (the
// paper map then judges it from the page's size).  Reads the source only.
// Throws PageRefused and std::bad_alloc.
WhiteningChoice ChooseWhitening(const PageLayout& source, std::optional<int> strength,
                                Background background, unsigned int dpi);

// Whitens source into target, two layouts of the same shape, which may be
// the same samples (in place) or overlap in any way.  Strength 0 copies
// the page as it is.  Throws as ChooseWhitening.
WhiteningChoice WhitenPage(const PageLayout& source, const PageLayout& target,
                           std::optional<int> strength, Background background, unsigned int dpi);

}  // namespace python
}  // namespace nuv

#endif  // NUV_PYTHON_ARRAYWHITENING_H
