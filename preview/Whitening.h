// The module's engine on decoded pages, with the parameters that the
// script functions use: mid-tone 150 and the row alignment of the rows
// (pages are packed, so 1).  Every "after" pixel that the preview shows
// comes from here.
#ifndef NUV_PREVIEW_WHITENING_H
#define NUV_PREVIEW_WHITENING_H

#include <array>
#include <optional>

#include "ImageBkgRemoval.h"
#include "ImageIO.h"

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

// The engine's tone table for `strength`, none for 0.
using ToneTable = std::array<unsigned char, 256>;
std::optional<ToneTable> ToneTableFor(int strength);

// The white point of a table: the lowest grey level that it turns white.
int WhitePointOf(const ToneTable& table);

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_WHITENING_H
