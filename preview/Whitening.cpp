/*
 * Runs the global and the local whitening engine on decoded pages. The global one needs only a
 * strength; the local one first needs a paper map from PaperMapOf, then a curve for the strength,
 * and only then whitens rows. WhitenLikeTheCommand chooses between the two and replaces the
 * caller's page, while the other functions leave their input alone and return new results. Engines
 * live for one call, so no state passes between calls except a map that the caller hands on.
 */
#include "Whitening.h"

#include <algorithm>

#include "ImageBkgRemoval.h"

namespace nuv {
namespace preview {
namespace {

// Rows follow each other without padding: 5 RGB pixels take 15 bytes, not 16.
constexpr unsigned int kPackedRowAlignment = 1;

// Any format other than Grey8 is taken as three bytes per pixel.
unsigned int BitsPerPixel(const imageio::Page& page) {
  return page.format == imageio::PixelFormat::Grey8 ? 8u : 24u;
}

// The engine reads through a non-const pointer but only reads.
unsigned char* ReadOnlyRows(const imageio::Page& page) {
  return const_cast<unsigned char*>(page.pixels.data());
}

}  // namespace

int ProposedStrength(const imageio::Page& page) {
  CImageBkgRemoval engine;
  // Strength 0 builds no table; the detection needs none.
  engine.Create(0, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, kPackedRowAlignment);
  const SAutoBkgRemovalParams params;
  const int level = engine.CalcAutoBackgroundLevel(params, page.width, page.height,
                                                   BitsPerPixel(page), ReadOnlyRows(page));
  return CImageBkgRemoval::detectedStrength(level);
}

imageio::Page WhitenedCopy(const imageio::Page& page, int strength) {
  // Starting from a copy carries over size, resolution and metadata, and is already the answer
  // when there is no table to apply.
  imageio::Page result = page;
  CImageBkgRemoval engine;
  if (!engine.Create(strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, kPackedRowAlignment)) {
    return result;
  }
  // The engine reads from `page` and writes to the copy. Only bad arguments count as failure; any
  // other result is accepted.
  if (engine.Apply(page.width, page.height, BitsPerPixel(page), ReadOnlyRows(page),
                   result.pixels.data()) == CImageBkgRemoval::APPLY_BAD_ARGUMENTS) {
    throw imageio::ImageError("the whitening refuses a page of " + std::to_string(page.width) +
                              "x" + std::to_string(page.height) + " pixels");
  }
  return result;
}

std::optional<Background> BackgroundNamed(const std::string& name) {
  if (name == "global") return Background::Global;
  if (name == "local") return Background::Local;
  if (name == "auto") return Background::Auto;
  return std::nullopt;
}

const char* NameOf(Background background) {
  switch (background) {
    case Background::Global:
      return "global";
    case Background::Local:
      return "local";
    case Background::Auto:
      // Auto leaves the switch for the final return. Without a default label a compiler can warn
      // when a new enumerator has no case.
      break;
  }
  return "auto";
}

CLocalBkgRemoval PaperMapOf(const imageio::Page& page, int dpi) {
  CLocalBkgRemoval map;
  // Tested before the cast, as a negative dpi would turn into a huge unsigned resolution.
  const unsigned int resolution =
      dpi > 0 ? static_cast<unsigned int>(dpi) : CLocalBkgRemoval::UNKNOWN_RESOLUTION;
  if (!map.EstimateBackground(page.width, page.height, BitsPerPixel(page), page.pixels.data(),
                              kPackedRowAlignment, resolution)) {
    throw imageio::ImageError("the local whitening refuses a page of " +
                              std::to_string(page.width) + "x" + std::to_string(page.height) +
                              " pixels");
  }
  return map;
}

imageio::Page LocallyWhitenedRows(const imageio::Page& page, const CLocalBkgRemoval& map,
                                  int strength, std::uint32_t top, std::uint32_t rows) {
  // The result holds just the rows asked for, without the page's metadata. The copy below runs
  // before the engine can refuse anything, so top + rows must not exceed the page's height.
  imageio::Page result = imageio::MakePage(page.width, rows, page.format, page.dpi);
  const std::uint8_t* source = page.row(top);
  std::copy(source, source + result.pixels.size(), result.pixels.begin());
  // The map is shared by every request on the page; the curve is this
  // request's own.
  CLocalBkgRemoval engine = map;
  if (!engine.Create(strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE)) return result;
  // `top` counts from the top of the whole page, which places the rows on its map, while both
  // pointers start at the first row of the strip.
  if (engine.Apply(top, rows, source, result.pixels.data()) ==
      CImageBkgRemoval::APPLY_BAD_ARGUMENTS) {
    // The last row is named inclusively: top 100 with 50 rows reads "100 to 149".
    throw imageio::ImageError("the local whitening refuses rows " + std::to_string(top) + " to " +
                              std::to_string(top + rows - 1) + " of the page");
  }
  return result;
}

imageio::Page LocallyWhitenedCopy(const imageio::Page& page, const CLocalBkgRemoval& map,
                                  int strength) {
  imageio::Page result = LocallyWhitenedRows(page, map, strength, 0, page.height);
  result.metadata = page.metadata;  // written with the page, as the global copy is
  return result;
}

bool WhitenLikeTheCommand(imageio::Page& page, int dpi, Background background,
                          std::optional<int> strength) {
  // The global curve needs no paper map, so this way returns before one is built.
  if (background == Background::Global) {
    // Tests whether a strength was given, not its value: an explicit 0 leaves the page as it is
    // instead of asking for the proposal.
    const int chosen = strength ? *strength : ProposedStrength(page);
    if (chosen == 0) return false;
    page = WhitenedCopy(page, chosen);
    return true;
  }
  const CLocalBkgRemoval map = PaperMapOf(page, dpi);
  const bool local = background == Background::Local || map.suggestsLocal();
  // Auto gives an evenly lit page exactly what the global curve gives it.
  const int proposal = local ? map.proposedStrength() : ProposedStrength(page);
  const int chosen = strength ? *strength : proposal;
  if (chosen == 0) return false;
  // The whitened copy is complete before it replaces `page`, so a throw while making it leaves the
  // caller's page as it was.
  page = local ? LocallyWhitenedCopy(page, map, chosen) : WhitenedCopy(page, chosen);
  return true;
}

std::optional<ToneTable> ToneTableFor(int strength) {
  CImageBkgRemoval engine;
  engine.Create(strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, kPackedRowAlignment);
  // The table belongs to the local engine, so its entries are copied out before the engine goes.
  const unsigned char* entries = engine.contrastTable();
  if (entries == nullptr) return std::nullopt;
  ToneTable table;
  std::copy(entries, entries + table.size(), table.begin());
  return table;
}

// Finds the first entry of 255: a table that reaches it at grey 200 gives 200. One that never does
// gives 256, just past the grey range.
int WhitePointOf(const ToneTable& table) {
  const auto white = std::find(table.begin(), table.end(), 255);
  return static_cast<int>(white - table.begin());
}

}  // namespace preview
}  // namespace nuv
