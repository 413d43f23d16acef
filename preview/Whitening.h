// The module's engine on decoded pages, with the parameters that the
// script functions use: mid-tone 150 and the row alignment of the rows
// (pages are packed, so 1).  Every "after" pixel that the preview shows
// comes from here.
#ifndef NUV_PREVIEW_WHITENING_H
#define NUV_PREVIEW_WHITENING_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ImageBkgRemoval.h"
#include "ImageIO.h"
#include "LocalBkgRemoval.h"

namespace nuv {
namespace preview {

constexpr int kLowestStrength = CImageBkgRemoval::MIN_BACKGROUND_STRENGTH;
constexpr int kHighestStrength = CImageBkgRemoval::MAX_BACKGROUND_STRENGTH;

// The strength that "GetBkgLevel" proposes for the page: the detection's
// result, 0 when it refuses the page (smaller than one block).  Throws
// std::bad_alloc.
int ProposedStrength(const imageio::Page& page);

// The page whitened at `strength` (clamped to -100..100 as the engine
// does).  Strength 0 has no tone table and gives the page unchanged, as
// "BackgroundRemoval" does.  Throws std::bad_alloc, and
// imageio::ImageError when the engine refuses the rows.
imageio::Page WhitenedCopy(const imageio::Page& page, int strength);

// How a page is whitened: one curve for the whole page, the curve relative
// to the paper tone around each pixel, or (auto) the latter where the
// page's paper tone varies beyond what one curve whitens.
enum class Background { Global, Local, Auto };

// "global", "local", "auto"; nothing for any other name.
std::optional<Background> BackgroundNamed(const std::string& name);
const char* NameOf(Background background);

// The map of the paper tone across the page, for the local whitening;
// `dpi` 0 lets the page's size decide the blocks.  Throws std::bad_alloc,
// and imageio::ImageError when the engine refuses the page.
CLocalBkgRemoval PaperMapOf(const imageio::Page& page, int dpi);

// Rows top .. top + rows - 1 of the page whitened at `strength` relative to
// the paper map of the whole page (strength 0: the rows as they are; a
// negative one only evens out the light).  Throws std::bad_alloc, and
// imageio::ImageError when the engine refuses the rows.
imageio::Page LocallyWhitenedRows(const imageio::Page& page, const CLocalBkgRemoval& map,
                                  int strength, std::uint32_t top, std::uint32_t rows);
imageio::Page LocallyWhitenedCopy(const imageio::Page& page, const CLocalBkgRemoval& map,
                                  int strength);

// A page whitened as bkgremoval whitens it with --background and
// --strength (nothing: auto, the page's own proposal: GetBkgLevel's with
// the global curve, the paper map's with the local one); auto takes the
// local whitening, and its proposal, where the page's paper map suggests
// it, and the global curve with GetBkgLevel's proposal elsewhere.  `dpi`
// as for PaperMapOf.  False when the page is left as it is (strength 0).
// Throws as WhitenedCopy and LocallyWhitenedCopy.
bool WhitenLikeTheCommand(imageio::Page& page, int dpi, Background background,
                          std::optional<int> strength);

// The engine's tone table for `strength`, none for 0.
using ToneTable = std::array<unsigned char, 256>;
std::optional<ToneTable> ToneTableFor(int strength);

// The white point of a table: the lowest grey level that it turns white.
int WhitePointOf(const ToneTable& table);

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_WHITENING_H
