#include "ArrayWhitening.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ImageBkgRemoval.h"
#include "LocalBkgRemoval.h"

namespace nuv {
namespace python {
namespace {

const unsigned char kMidTone = CImageBkgRemoval::DEFAULT_MIDTONE_VALUE;

std::string SizeText(const PageLayout& page) {
  return std::to_string(page.width) + "x" + std::to_string(page.height);
}

// The source's rows as the engine's analyses read them: the source itself
// where its rows follow the engine's stride rule for some row alignment, a
// packed copy otherwise.  The copy is also what a target that overlaps the
// source is whitened from.
class AnalysedRows {
 public:
  AnalysedRows(const PageLayout& source, bool needCopy) {
    CheckPageSize(source);
    m_alignment = needCopy ? 0 : EngineRowAlignment(source);
    m_rows = source;
    if (m_alignment == 0) {
      m_copy = PackedCopy(source);
      m_rows = PackedLayout(m_copy.data(), source);
      m_alignment = 1;
    }
  }

  const PageLayout& rows() const { return m_rows; }
  unsigned int alignment() const { return m_alignment; }

 private:
  std::vector<unsigned char> m_copy;
  PageLayout m_rows;
  unsigned int m_alignment = 0;
};

// Runs mapRows(firstRow, rowCount, from, to), which maps rows laid out as
// `rows` (from) into rows of the same stride (to), so that row y of target
// gets row y of rows: in one call where the target's rows have that stride,
// row by row where its rows are runs of another stride, and through a row
// of scratch for any other target layout.
template <typename MapRows>
void MapRowsInto(const PageLayout& rows, const PageLayout& target, MapRows mapRows) {
  if (target.rowsAreRuns() && (target.height == 1 || target.rowStep == rows.rowStep)) {
    mapRows(0, target.height, rows.origin, target.origin);
    return;
  }
  if (target.rowsAreRuns()) {
    for (std::uint32_t y = 0; y < target.height; ++y) mapRows(y, 1, rows.row(y), target.row(y));
    return;
  }
  std::vector<unsigned char> scratch(rows.rowBytes());
  for (std::uint32_t y = 0; y < target.height; ++y) {
    mapRows(y, 1, rows.row(y), scratch.data());
    CopyPackedRowInto(scratch.data(), target, y);
  }
}

void CopyRows(const PageLayout& rows, const PageLayout& target) {
  if (SameSamples(rows, target)) return;
  MapRowsInto(
      rows, target,
      [&](std::uint32_t, std::uint32_t count, const unsigned char* from, unsigned char* to) {
        const std::size_t bytes = rows.rowBytes();
        for (std::uint32_t i = 0; i < count; ++i) {
          std::memmove(to + rows.rowStep * static_cast<std::ptrdiff_t>(i),
                       from + rows.rowStep * static_cast<std::ptrdiff_t>(i), bytes);
        }
      });
}

void Refused(const PageLayout& page) {
  throw PageRefused("the whitening refuses a page of " + SizeText(page) + " pixels");
}

void ApplyGlobal(const AnalysedRows& source, const PageLayout& target, int strength) {
  const PageLayout& rows = source.rows();
  CImageBkgRemoval engine;
  if (!engine.Create(strength, kMidTone, source.alignment())) {
    CopyRows(rows, target);
    return;
  }
  // The engine reads through a pointer it could write; here it does not.
  MapRowsInto(
      rows, target,
      [&](std::uint32_t, std::uint32_t count, const unsigned char* from, unsigned char* to) {
        if (engine.Apply(rows.width, count, rows.bitsPerPixel(), const_cast<unsigned char*>(from),
                         to) == CImageBkgRemoval::APPLY_BAD_ARGUMENTS) {
          Refused(rows);
        }
      });
}

void ApplyLocal(const AnalysedRows& source, CLocalBkgRemoval& map, const PageLayout& target,
                int strength) {
  const PageLayout& rows = source.rows();
  if (!map.Create(strength, kMidTone)) {
    CopyRows(rows, target);
    return;
  }
  MapRowsInto(
      rows, target,
      [&](std::uint32_t first, std::uint32_t count, const unsigned char* from, unsigned char* to) {
        if (map.Apply(first, count, from, to) == CImageBkgRemoval::APPLY_BAD_ARGUMENTS) {
          Refused(rows);
        }
      });
}

int GlobalProposal(const AnalysedRows& source) {
  const PageLayout& rows = source.rows();
  CImageBkgRemoval engine;
  engine.Create(0, kMidTone, source.alignment());
  const int level = engine.CalcAutoBackgroundLevel(CImageBkgRemoval::DEFAULT_BLOCK_SIZE, rows.width,
                                                   rows.height, rows.bitsPerPixel(), rows.origin);
  return CImageBkgRemoval::detectedStrength(level);
}

std::unique_ptr<CLocalBkgRemoval> PaperMap(const AnalysedRows& source, unsigned int dpi) {
  const PageLayout& rows = source.rows();
  auto map = std::make_unique<CLocalBkgRemoval>();
  const unsigned int resolution = dpi > 0 ? dpi : CLocalBkgRemoval::UNKNOWN_RESOLUTION;
  if (!map->EstimateBackground(rows.width, rows.height, rows.bitsPerPixel(), rows.origin,
                               source.alignment(), resolution)) {
    throw PageRefused("the local whitening refuses a page of " + SizeText(rows) + " pixels");
  }
  return map;
}

// The choice, and the paper map when the page gets the local whitening.
WhiteningChoice Choose(const AnalysedRows& source, std::optional<int> strength,
                       Background background, unsigned int dpi,
                       std::unique_ptr<CLocalBkgRemoval>& map) {
  WhiteningChoice choice;
  if (background == Background::Global) {
    choice.strength = strength ? *strength : GlobalProposal(source);
    return choice;
  }
  map = PaperMap(source, dpi);
  choice.local = map->hasPaperMap() && (background == Background::Local || map->suggestsLocal());
  // Auto gives an evenly lit page exactly what the global curve gives it.
  const bool globalDetection = background == Background::Auto && !choice.local;
  if (strength) {
    choice.strength = *strength;
  } else {
    choice.strength = globalDetection ? GlobalProposal(source) : map->proposedStrength(kMidTone);
  }
  if (!choice.local) map.reset();
  return choice;
}

}  // namespace

void CheckPageSize(const PageLayout& page) {
  if (std::uint64_t{page.rowBytes()} * page.height > std::numeric_limits<std::uint32_t>::max()) {
    throw PageRefused("a page of " + SizeText(page) + " pixels is larger than the engine's 4 GiB");
  }
}

WhiteningChoice ChooseWhitening(const PageLayout& source, std::optional<int> strength,
                                Background background, unsigned int dpi) {
  if (strength && background == Background::Global) return WhiteningChoice{*strength, false};
  const AnalysedRows rows(source, false);
  std::unique_ptr<CLocalBkgRemoval> map;
  return Choose(rows, strength, background, dpi, map);
}

WhiteningChoice WhitenPage(const PageLayout& source, const PageLayout& target,
                           std::optional<int> strength, Background background, unsigned int dpi) {
  // A target that shares bytes with the source other than sample for
  // sample would overwrite pixels not yet read.
  const bool overlapping = !SameSamples(source, target) && MayOverlap(source, target);
  // A source whose rows the engine cannot read where they lie (a crop, a
  // view of every second column) is copied anyway: into the target itself
  // where the engine can read that, which is then whitened in place, so
  // that a new array costs one copy and no scratch page.
  if (!overlapping && !SameSamples(source, target) && EngineRowAlignment(source) == 0 &&
      EngineRowAlignment(target) != 0) {
    CopySamples(source, target);
    return WhitenPage(target, target, strength, background, dpi);
  }
  const AnalysedRows rows(source, overlapping);
  std::unique_ptr<CLocalBkgRemoval> map;
  const WhiteningChoice choice = Choose(rows, strength, background, dpi, map);
  if (choice.local) {
    ApplyLocal(rows, *map, target, choice.strength);
  } else {
    ApplyGlobal(rows, target, choice.strength);
  }
  return choice;
}

}  // namespace python
}  // namespace nuv
