// Whitening a page's rows where they lie, with the module's engine classes
// (ModuleEngine.h), instead of into the new bitmap that the script
// functions make: the command owns its decoded page, and mapping it in
// place keeps one copy of the page in memory instead of two.  The pixels
// come out as the script functions give them ("GetBkgLevel" and
// "BackgroundRemoval", or "LocalBackgroundRemoval"), since the same engine
// maps every row once; progress and the stop check pass once per strip, as
// theirs do, on the codec threads (as many as the processors the process may
// use).
#ifndef NUV_BKGREMOVAL_TOOL_INPLACEWHITENING_H
#define NUV_BKGREMOVAL_TOOL_INPLACEWHITENING_H

#include <cstdint>
#include <optional>

#include "BitmapBuffer.h"
#include "ModuleEngine.h"
#include "StatusBoard.h"

namespace nuv {
namespace bkgremoval {

// Which curves a page may get: the global one only, or the local one where
// the page has paper to map (always, or where the map suggests it).
enum class InPlaceCurve { Global, Local, Automatic };

struct InPlaceOutcome {
  int strength = 0;        // given, or proposed by the detection or the paper map
  bool local = false;      // the page got the local curve
  bool cancelled = false;  // a stop was seen; the rows are partly whitened
};

// Pixel rows in the caller's memory: grey (8 bits) or colour (24), packed
// one after the other (stride = width x bytes per pixel).
struct PixelRows {
  unsigned char* rows = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned int bitsPerPixel = 8;
  int resolution = 0;  // dots per inch; 0 unknown
};

// True when WhitenInPlace takes the bitmap: grey or colour, not empty,
// rows packed one after the other (as host bitmaps are).
bool CanWhitenInPlace(const BitmapBuffer& bitmap);

// Whitens the bitmap, which CanWhitenInPlace accepts, and sends its progress
// to board (the label is the caller's).  Throws WhiteningError (PageWhitener.h)
// when the engine refuses the page, with the text the script functions' path
// gives, and std::bad_alloc.
InPlaceOutcome WhitenInPlace(const ModuleEngineCalls& calls, BitmapBuffer& bitmap,
                             std::optional<int> strength, InPlaceCurve curve,
                             host::StatusBoard& board);

// The same for rows of a page in memory (not empty).
InPlaceOutcome WhitenInPlace(const ModuleEngineCalls& calls, const PixelRows& page,
                             std::optional<int> strength, InPlaceCurve curve,
                             host::StatusBoard& board);

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_INPLACEWHITENING_H
