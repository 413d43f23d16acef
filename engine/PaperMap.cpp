// The paper-tone map: small cells of the page tell flat places from busy
// ones; per block, the brightest flat cells give the paper tone; blocks
// darker than the paper on every side (photos, tint boxes) are holes and
// are closed, blocks without flat cells are filled from their neighbours,
// and the map is smoothed.  Light falls off smoothly and shadows run along
// the page (a gutter, a vignette), so only the holes lose their own tones.
// The gains that lift each place to the best-lit paper are then fitted to
// the flat paper cells, which the blocks' averages follow only roughly
// where the light bends.
#include "PaperMap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ImageBkgRemoval.h"
#include "kernels/Kernels.h"
#include "kernels/LocalScalar.h"

namespace nuv {
namespace engine {
namespace {

constexpr std::uint32_t kLowestResolution = 150;
constexpr std::uint32_t kHighestResolution = 1200;
// Blocks of 4 mm: fine enough to follow a gutter's shadow, coarse enough to
// hold paper between lines of text.  Cells are a sixth of that.
constexpr std::uint32_t kCellsPerBlockSide = 4;
// No paper is noisier than this (the range of a cell's tones), however
// busy the page.
constexpr std::uint32_t kNoisiestPaperRange = 48;
// Flat cells darker than this are ink, whatever surrounds them.
constexpr std::uint32_t kDarkestPaperCell = 48;
// Paper in deep shade is lifted at most 4 times (kLargestGain); anything
// darker than a quarter of the best paper is not paper.
constexpr double kDarkestPaperShare = 0.25;
// Best-lit paper is the tone that a tenth of the paper blocks reach.
constexpr double kBestLitQuantile = 0.90;
// Paper within this many levels of the best-lit paper keeps gain 1, so
// that its content gets exactly the global curve's tones.
constexpr std::uint32_t kLitTolerance = 2;
// Paper is lifted to at least this tone: on a page whose best paper lies
// near or below the mid-tone (a dim photograph) no curve of the family can
// whiten it otherwise.
constexpr std::uint32_t kLowestReference = 200;
// The white point lies this many noise deviations below the paper.
constexpr double kNoiseMargin = 2.5;
// The share of the paper's cells whose darkest grains may stay below the
// white point.
constexpr double kPaperLeftGrey = 0.01;
// The white point lies at least this share of the paper tone below the
// evened-out paper, however clean its flat places look: JPEG and
// resampling leave ringing beside text that flat places do not show.
constexpr double kLeastWhiteMargin = 0.03;
// Cells whose lift lies further than this share off what they want are
// not paper (the edge of a photo or a tint box, faint ink) and do not move
// the map, which is itself off by a few per cent at most.
constexpr double kFittedShare = 0.94;
// The paper must vary by more than this to need the local curve (from the
// best-lit tenth of the paper blocks to their darkest 2%).  Evenly lit
// pages spread 0 to 9 levels (noise, the paper's own texture, a photo's
// rim); the global curve at the strength its detection proposes leaves
// more than 1% of the paper grey from a spread of about 17 levels on some
// pages (a light falloff of 8%), and from 52 (25%) on others.  Up to this
// spread the page gets exactly the global curve.
constexpr std::uint32_t kGlobalCurveSpread = 16;

struct Cell {
  std::uint8_t mean;
  std::uint8_t range;  // max - min
};

struct CellGrid {
  std::uint32_t side = 0;
  std::uint32_t rowStep = 1;     // every rowStep-th row of a cell is read
  std::uint32_t columnStep = 1;  // and every columnStep-th column
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  // Every cell but perhaps the last of a row of cells is whole, and reads
  // sampledColumns columns.
  std::uint32_t wholeColumns = 0;
  std::uint32_t sampledColumns = 0;
  std::vector<Cell> cells;
  const Cell& at(std::uint32_t cx, std::uint32_t cy) const {
    return cells[std::size_t{cy} * columns + cx];
  }
  // The rows that row cy of cells reads, of a page `height` rows high.
  std::uint32_t sampledRows(std::uint32_t cy, std::uint32_t height) const;
};

std::uint32_t ceilDiv(std::uint32_t a, std::uint32_t b) {
  return a / b + (a % b != 0 ? 1U : 0U);
}

std::uint32_t CellGrid::sampledRows(std::uint32_t cy, std::uint32_t height) const {
  return ceilDiv(std::min(side, height - cy * side), rowStep);
}

// The column statistics kernel for the page's depth.
nuv::kernels::ColumnStatsFn columnStatsOf(const PageRows& page) {
  const nuv::kernels::KernelSet& kernels = nuv::kernels::ActiveKernels();
  return page.bitsPerPixel == 8 ? kernels.columnStatsGrey : kernels.columnStatsRgb;
}

// The value below which `share` of the counted values lie.
std::uint32_t quantileOf(const std::array<std::uint32_t, 256>& histogram, std::uint64_t total,
                         double share) {
  if (total == 0) return 0;
  const auto wanted = static_cast<std::uint64_t>(share * static_cast<double>(total - 1));
  std::uint64_t seen = 0;
  for (std::uint32_t v = 0; v < 256; ++v) {
    seen += histogram[v];
    if (seen > wanted) return v;
  }
  return 255;
}

// Cells are read on a grid of every few rows and columns, so that a cell
// holds about 4 x 8 samples at any resolution: enough to tell flat from
// busy, and the map's cost stays that of a page of 150 to 300 dpi.  Rows
// are sampled more thinly than columns, since every row read costs a
// stretch of memory and every column only a lane.
constexpr std::uint32_t kSampledRowsPerCell = 4;
constexpr std::uint32_t kSampledColumnsPerCell = 8;

// Shade that falls steeply across the page (the flank of a gutter in a
// scan of 150 dpi) spreads a paper cell's tones by more than its noise: a
// rise of this many levels or more from its first sampled column to its
// last, along a straight line, is taken for light, not for content.
constexpr std::uint32_t kSteepShadeRise = 8;

// A cell's range less the rise of the light across it, where its column
// means lie on a straight line that rises by at least kSteepShadeRise and
// at most a quarter of its mean (more is the edge of ink); its plain range
// otherwise.  colSum holds the sums of its sampled columns, `step` apart.
std::uint32_t rangeLessShade(const std::uint16_t* colSum, std::uint32_t columns, std::uint32_t step,
                             std::uint32_t rows, std::uint32_t mean, std::uint32_t range) {
  if (columns < 3) return range;
  const auto sumAt = [&](std::uint32_t k) { return static_cast<std::int32_t>(colSum[k * step]); };
  const std::int32_t first = sumAt(0);
  const std::int32_t last = sumAt(columns - 1);
  const auto perRow = [&](std::int32_t sum) {
    return static_cast<std::uint32_t>((std::abs(sum) + static_cast<std::int32_t>(rows) / 2) /
                                      static_cast<std::int32_t>(rows));
  };
  // perRow(last - first) < kSteepShadeRise, and perRow(last - first) x 4 >
  // mean, without a division: most cells, flat ones and edges of ink, leave
  // here.
  const auto difference = static_cast<std::uint32_t>(std::abs(last - first));
  if (difference + rows / 2 < kSteepShadeRise * rows) return range;
  if (difference + rows / 2 >= (mean / 4 + 1) * rows) return range;
  const std::uint32_t rise = perRow(last - first);
  // Every column on the line, within a little noise: the edge of a tint
  // box or of faint ink is a step, not a ramp.
  const std::uint32_t tolerance = 2 + rise / 8;
  const auto span = static_cast<std::int32_t>(columns - 1);
  for (std::uint32_t k = 1; k + 1 < columns; ++k) {
    const std::int32_t onLine = first + (last - first) * static_cast<std::int32_t>(k) / span;
    if (perRow(sumAt(k) - onLine) > tolerance) return range;
  }
  return rise >= range ? 0 : range - rise;
}

// Mean and range of every cell, from one pass over the sampled rows: the
// per-column statistics of each row of cells are folded into its cells
// (their sampled columns).
CellGrid gatherCells(const PageRows& page, std::uint32_t side) {
  CellGrid grid;
  grid.side = side;
  grid.rowStep = std::max<std::uint32_t>(1, side / kSampledRowsPerCell);
  grid.columnStep = std::max<std::uint32_t>(1, side / kSampledColumnsPerCell);
  grid.columns = ceilDiv(page.width, side);
  grid.rows = ceilDiv(page.height, side);
  grid.cells.resize(std::size_t{grid.columns} * grid.rows);

  grid.wholeColumns = page.width / side;
  grid.sampledColumns = ceilDiv(side, grid.columnStep);

  const nuv::kernels::KernelSet& kernels = nuv::kernels::ActiveKernels();
  const nuv::kernels::ColumnStatsFn columnStats = columnStatsOf(page);
  std::vector<std::uint8_t> colMin(page.width);
  std::vector<std::uint8_t> colMax(page.width);
  std::vector<std::uint16_t> colSum(page.width);
  const std::uint32_t wholeCells = grid.wholeColumns;
  const std::uint32_t fullColumns = grid.sampledColumns;
  std::vector<std::uint8_t> cellMin(grid.columns);
  std::vector<std::uint8_t> cellMax(grid.columns);
  std::vector<std::uint16_t> cellSum(grid.columns);

  for (std::uint32_t cy = 0; cy < grid.rows; ++cy) {
    const std::uint32_t top = cy * side;
    const std::uint32_t sampledRows = grid.sampledRows(cy, page.height);
    columnStats(page.src + std::size_t{top} * page.stride, std::size_t{page.stride} * grid.rowStep,
                sampledRows, page.width, colMin.data(), colMax.data(), colSum.data());
    kernels.foldCells(colMin.data(), colMax.data(), colSum.data(), page.width, wholeCells, side,
                      grid.columnStep, fullColumns, cellMin.data(), cellMax.data(), cellSum.data());
    if (wholeCells < grid.columns) {
      const std::uint32_t left = wholeCells * side;
      kernels.foldCells(colMin.data() + left, colMax.data() + left, colSum.data() + left,
                        page.width - left, 1, side, grid.columnStep,
                        ceilDiv(page.width - left, grid.columnStep), cellMin.data() + wholeCells,
                        cellMax.data() + wholeCells, cellSum.data() + wholeCells);
    }
    // The whole cells' means divide by a multiply (exact, the sums being
    // far below 2^32 / count).
    const std::uint32_t fullCount = fullColumns * sampledRows;
    const std::uint64_t reciprocal = ((std::uint64_t{1} << 32) + fullCount - 1) / fullCount;
    Cell* cells = grid.cells.data() + std::size_t{cy} * grid.columns;
    for (std::uint32_t cx = 0; cx < wholeCells; ++cx) {
      cells[cx].mean =
          static_cast<std::uint8_t>(((cellSum[cx] + fullCount / 2) * reciprocal) >> 32);
      cells[cx].range = static_cast<std::uint8_t>(cellMax[cx] - cellMin[cx]);
    }
    for (std::uint32_t cx = wholeCells; cx < grid.columns; ++cx) {
      const std::uint32_t count = ceilDiv(page.width - cx * side, grid.columnStep) * sampledRows;
      cells[cx].mean = static_cast<std::uint8_t>((cellSum[cx] + count / 2) / count);
      cells[cx].range = static_cast<std::uint8_t>(cellMax[cx] - cellMin[cx]);
    }
  }
  return grid;
}

// How much a flat cell's tones may spread: noise alone, as most cells of a
// page show it.  The lower quartile of the ranges of the cells that are
// not ink is the noise of the page's flattest places.
std::uint32_t flatRangeLimit(const CellGrid& grid) {
  std::array<std::uint32_t, 256> histogram{};
  std::uint64_t total = 0;
  for (const Cell& cell : grid.cells) {
    if (cell.mean < kDarkestPaperCell) continue;
    ++histogram[cell.range];
    ++total;
  }
  const std::uint32_t floor = quantileOf(histogram, total, 0.25);
  return std::min(floor + floor / 2 + 4, kNoisiestPaperRange);
}

struct BlockEstimate {
  std::vector<std::int32_t> tone;  // -1 where the block shows no paper
};

// The ranges less steep shade (rangeLessShade) of the cells of blocks,
// asked only of the few blocks without plainly flat cells: their sampled
// columns are read from the page again.  Keeping every cell's column sums
// from gatherCells instead, or judging every cell there, cost the grey map
// of a 600 dpi page between a third and a whole memcpy of it.
class ShadeRanges {
 public:
  ShadeRanges(const PageRows& page, const CellGrid& grid)
      : m_page(page), m_grid(grid), m_columnStats(columnStatsOf(page)) {
    const std::size_t columns = std::size_t{kCellsPerBlockSide} * grid.side;
    m_colMin.resize(columns);
    m_colMax.resize(columns);
    m_colSum.resize(columns);
  }

  // ranges[(cy - cy0) x kCellsPerBlockSide + (cx - cx0)] for the block's
  // cells; whole cells only, the others keep their plain range.
  void ofBlock(std::uint32_t cx0, std::uint32_t cy0, std::uint32_t cx1, std::uint32_t cy1,
               std::uint8_t* ranges) {
    const std::uint32_t side = m_grid.side;
    const std::uint32_t wholeEnd = std::min(cx1, m_grid.wholeColumns);
    const std::uint32_t bytesPerPixel = m_page.bitsPerPixel / 8;
    for (std::uint32_t cy = cy0; cy < cy1; ++cy) {
      std::uint8_t* row = ranges + (cy - cy0) * kCellsPerBlockSide;
      for (std::uint32_t cx = cx0; cx < cx1; ++cx) row[cx - cx0] = m_grid.at(cx, cy).range;
      if (wholeEnd <= cx0) continue;
      const std::uint32_t top = cy * side;
      const std::uint32_t sampledRows = m_grid.sampledRows(cy, m_page.height);
      const std::uint32_t left = cx0 * side;
      m_columnStats(
          m_page.src + std::size_t{top} * m_page.stride + std::size_t{left} * bytesPerPixel,
          std::size_t{m_page.stride} * m_grid.rowStep, sampledRows, (wholeEnd - cx0) * side,
          m_colMin.data(), m_colMax.data(), m_colSum.data());
      for (std::uint32_t cx = cx0; cx < wholeEnd; ++cx) {
        const Cell& cell = m_grid.at(cx, cy);
        if (cell.range < kSteepShadeRise) continue;
        row[cx - cx0] = static_cast<std::uint8_t>(
            rangeLessShade(m_colSum.data() + std::size_t{cx - cx0} * side, m_grid.sampledColumns,
                           m_grid.columnStep, sampledRows, cell.mean, cell.range));
      }
    }
  }

 private:
  const PageRows& m_page;
  const CellGrid& m_grid;
  nuv::kernels::ColumnStatsFn m_columnStats;
  std::vector<std::uint8_t> m_colMin;
  std::vector<std::uint8_t> m_colMax;
  std::vector<std::uint16_t> m_colSum;
};

// The fewest flat cells that give a block of `cells` cells a paper tone.
std::uint32_t flatCellsNeeded(std::uint32_t cells) {
  return std::max<std::uint32_t>(2, cells / 12);
}

// Whether enough cells of the block could be flat but for steep shade for
// it to get a tone that way: steep shade takes at most a quarter of a
// cell's mean off its range (rangeLessShade), so cells busier than that
// never count.  Most blocks without plainly flat cells hold text or a
// photo, whose cells are far busier, and need not be read again.
bool shadeCouldFlatten(const CellGrid& grid, std::uint32_t cx0, std::uint32_t cy0,
                       std::uint32_t cx1, std::uint32_t cy1, std::uint32_t flatLimit) {
  std::uint32_t candidates = 0;
  for (std::uint32_t cy = cy0; cy < cy1; ++cy) {
    for (std::uint32_t cx = cx0; cx < cx1; ++cx) {
      const Cell& cell = grid.at(cx, cy);
      candidates += cell.range <= flatLimit + cell.mean / 4U ? 1 : 0;
    }
  }
  return candidates >= flatCellsNeeded((cx1 - cx0) * (cy1 - cy0));
}

// The paper tone of the block of cells [cx0, cx1) x [cy0, cy1): the mean of
// the flat cells (their range, or with `shadeRanges` their range less
// steep shade, at most flatLimit) near the brightest one, or -1 where too
// few cells are flat.
std::int32_t toneOfBlock(const CellGrid& grid, std::uint32_t cx0, std::uint32_t cy0,
                         std::uint32_t cx1, std::uint32_t cy1, std::uint32_t flatLimit,
                         const std::uint8_t* shadeRanges) {
  const bool shaded = shadeRanges != nullptr;
  const auto rangeAt = [&](std::uint32_t cx, std::uint32_t cy) -> std::uint32_t {
    return shaded ? shadeRanges[(cy - cy0) * kCellsPerBlockSide + (cx - cx0)]
                  : grid.at(cx, cy).range;
  };
  std::uint32_t brightest = 0;
  for (std::uint32_t cy = cy0; cy < cy1; ++cy) {
    for (std::uint32_t cx = cx0; cx < cx1; ++cx) {
      const Cell& cell = grid.at(cx, cy);
      if (rangeAt(cx, cy) <= flatLimit && cell.mean >= kDarkestPaperCell) {
        brightest = std::max<std::uint32_t>(brightest, cell.mean);
      }
    }
  }
  if (brightest == 0) return -1;
  const std::uint32_t closeness = shaded ? 255 : std::max(flatLimit / 2 + 1, brightest / 8);
  std::uint32_t count = 0;
  std::uint32_t sum = 0;
  for (std::uint32_t cy = cy0; cy < cy1; ++cy) {
    for (std::uint32_t cx = cx0; cx < cx1; ++cx) {
      const Cell& cell = grid.at(cx, cy);
      if (rangeAt(cx, cy) <= flatLimit && cell.mean + closeness >= brightest) {
        ++count;
        sum += cell.mean;
      }
    }
  }
  const std::uint32_t cellsInBlock = (cx1 - cx0) * (cy1 - cy0);
  const std::uint32_t needed = flatCellsNeeded(cellsInBlock);
  if (count < needed) return -1;
  return static_cast<std::int32_t>((sum + count / 2) / count);
}

// Per block, the flat cells near the brightest flat one: paper is the
// lightest flat thing in its neighbourhood, text and photos are darker.
BlockEstimate estimateBlocks(const PageRows& page, const CellGrid& grid, std::uint32_t columns,
                             std::uint32_t rows, std::uint32_t flatLimit) {
  ShadeRanges shade(page, grid);
  std::array<std::uint8_t, kCellsPerBlockSide * kCellsPerBlockSide> shadeRanges{};
  BlockEstimate estimate;
  estimate.tone.assign(std::size_t{columns} * rows, -1);
  for (std::uint32_t by = 0; by < rows; ++by) {
    for (std::uint32_t bx = 0; bx < columns; ++bx) {
      const std::uint32_t cx0 = bx * kCellsPerBlockSide;
      const std::uint32_t cy0 = by * kCellsPerBlockSide;
      const std::uint32_t cx1 = std::min(grid.columns, cx0 + kCellsPerBlockSide);
      const std::uint32_t cy1 = std::min(grid.rows, cy0 + kCellsPerBlockSide);
      // Cells flat but for steep shade count only where the block has too
      // few plainly flat ones: the blocks of a gutter's steep flank.
      std::int32_t tone = toneOfBlock(grid, cx0, cy0, cx1, cy1, flatLimit, nullptr);
      if (tone < 0 && shadeCouldFlatten(grid, cx0, cy0, cx1, cy1, flatLimit)) {
        shade.ofBlock(cx0, cy0, cx1, cy1, shadeRanges.data());
        tone = toneOfBlock(grid, cx0, cy0, cx1, cy1, flatLimit, shadeRanges.data());
      }
      estimate.tone[std::size_t{by} * columns + bx] = tone;
    }
  }
  return estimate;
}

// The tone that closes a hole in one line of blocks, `step` apart: for each
// known block, the lighter paper on its darker side, the largest known
// value within `radius` before it and after it, or its own tone where one
// side holds nothing lighter.  Unknown (-1) values neither take part nor
// change.  A hole needs lighter paper on both sides: light that rises from
// the page's edge (the corner of a vignette, a gutter at the edge) has
// none beyond the edge and keeps its tones, as ramps and humps do.
void closeLine(const std::int32_t* values, std::size_t count, std::size_t step,
               std::uint32_t radius, std::int32_t* closed) {
  // The largest value of the window on each side, by a queue of the
  // positions whose values no later one exceeds: each enters and leaves once.
  std::vector<std::int32_t> before(count, -1);
  std::vector<std::int32_t> after(count, -1);
  std::vector<std::size_t> queue(count);
  const auto valueAt = [&](std::size_t k) { return values[k * step]; };
  std::size_t head = 0;
  std::size_t tail = 0;
  for (std::size_t i = 1; i < count; ++i) {
    while (tail > head && valueAt(queue[tail - 1]) <= valueAt(i - 1)) --tail;
    queue[tail++] = i - 1;
    while (queue[head] + radius < i) ++head;
    before[i] = valueAt(queue[head]);
  }
  head = 0;
  tail = 0;
  for (std::size_t i = count - 1; i-- > 0;) {
    while (tail > head && valueAt(queue[tail - 1]) <= valueAt(i + 1)) --tail;
    queue[tail++] = i + 1;
    while (queue[head] > i + radius) ++head;
    after[i] = valueAt(queue[head]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t own = valueAt(i);
    closed[i * step] = own < 0 ? -1 : std::max(own, std::min(before[i], after[i]));
  }
}

// Blocks darker than their surroundings both along their row and along
// their column are holes in the paper: photos, tint boxes, heavy print.  A
// shadow that runs across the page (a gutter) is a valley in one direction
// only and keeps its tones.  Holes take the tone of the paper around them
// (and lose their mark in `paper`); the other blocks keep their own, since
// a closing also lifts the mere scatter of the estimates.
void dropHoles(std::vector<std::int32_t>& tones, std::uint32_t columns, std::uint32_t rows,
               std::uint32_t tolerance, std::vector<std::uint8_t>& paper) {
  std::vector<std::int32_t> alongRows(tones.size());
  std::vector<std::int32_t> alongColumns(tones.size());
  const std::uint32_t rowRadius = std::max<std::uint32_t>(2, columns / 2);
  const std::uint32_t columnRadius = std::max<std::uint32_t>(2, rows / 2);
  for (std::uint32_t by = 0; by < rows; ++by) {
    const std::size_t start = std::size_t{by} * columns;
    closeLine(tones.data() + start, columns, 1, rowRadius, alongRows.data() + start);
  }
  for (std::uint32_t bx = 0; bx < columns; ++bx) {
    closeLine(tones.data() + bx, rows, columns, columnRadius, alongColumns.data() + bx);
  }
  for (std::size_t i = 0; i < tones.size(); ++i) {
    if (tones[i] < 0) continue;
    const std::int32_t closed = std::min(alongRows[i], alongColumns[i]);
    if (closed > tones[i] + static_cast<std::int32_t>(tolerance)) {
      tones[i] = closed;
      paper[i] = 0;
    }
  }
}

// Blocks without an estimate take the mean of their known neighbours, ring
// by ring inwards.  False when no block is known.
bool fillUnknown(std::vector<std::int32_t>& tones, std::uint32_t columns, std::uint32_t rows) {
  if (std::none_of(tones.begin(), tones.end(), [](std::int32_t t) { return t >= 0; })) {
    return false;
  }
  std::vector<std::int32_t> next = tones;
  bool missing = true;
  while (missing) {
    missing = false;
    for (std::uint32_t by = 0; by < rows; ++by) {
      for (std::uint32_t bx = 0; bx < columns; ++bx) {
        const std::size_t at = std::size_t{by} * columns + bx;
        if (tones[at] >= 0) continue;
        std::int32_t sum = 0;
        std::int32_t count = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const std::int64_t x = std::int64_t{bx} + dx;
            const std::int64_t y = std::int64_t{by} + dy;
            if (x < 0 || y < 0 || x >= columns || y >= rows) continue;
            const std::int32_t t =
                tones[static_cast<std::size_t>(y) * columns + static_cast<std::size_t>(x)];
            if (t < 0) continue;
            sum += t;
            ++count;
          }
        }
        if (count == 0) {
          missing = true;
          continue;
        }
        next[at] = (sum + count / 2) / count;
      }
    }
    tones = next;
  }
  return true;
}

// A 3 x 3 binomial blur, edges repeated: block estimates carry the noise of
// a few cells, and light changes smoothly.
std::vector<std::uint8_t> smooth(const std::vector<std::int32_t>& tones, std::uint32_t columns,
                                 std::uint32_t rows) {
  auto at = [&](std::int64_t x, std::int64_t y) {
    x = std::clamp<std::int64_t>(x, 0, columns - 1);
    y = std::clamp<std::int64_t>(y, 0, rows - 1);
    return tones[static_cast<std::size_t>(y) * columns + static_cast<std::size_t>(x)];
  };
  std::vector<std::uint8_t> out(tones.size());
  for (std::uint32_t by = 0; by < rows; ++by) {
    for (std::uint32_t bx = 0; bx < columns; ++bx) {
      std::int32_t sum = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const std::int32_t weight = (dx == 0 ? 6 : 1) * (dy == 0 ? 6 : 1);
          sum += weight * at(std::int64_t{bx} + dx, std::int64_t{by} + dy);
        }
      }
      out[std::size_t{by} * columns + bx] = static_cast<std::uint8_t>((sum + 32) / 64);
    }
  }
  return out;
}

// The gain that lifts paper of `tone` to the reference.  Lifting also
// spreads the paper's noise by the gain, so shaded paper is lifted that
// much further, noiseLift x (gain - 1) levels: its darkest grains then end
// where those of the lit paper lie, and one white point whitens both.  Ink
// in the shade is lifted by a per cent or two more than the light it lost.
std::uint16_t gainFor(std::uint32_t tone, std::uint32_t reference, double noiseLift) {
  if (tone >= reference) return kUnityGain;
  const double plain = static_cast<double>(reference) / std::max(tone, 1U);
  const double target = reference + noiseLift * (plain - 1.0);
  const long gain = std::lround(kUnityGain * target / std::max(tone, 1U));
  return static_cast<std::uint16_t>(std::clamp<long>(gain, kUnityGain, kLargestGain));
}

// The expected range of n samples of unit normal noise (a few tabled
// values, interpolated over log n), to read the noise off the cell ranges.
double expectedRange(double n) {
  static const double kLogN[] = {std::log(4.0), std::log(16.0), std::log(64.0), std::log(256.0),
                                 std::log(1024.0)};
  static const double kRange[] = {2.06, 3.53, 4.65, 5.61, 6.48};
  const double x = std::log(std::max(n, 4.0));
  for (int i = 0; i < 4; ++i) {
    if (x <= kLogN[i + 1]) {
      const double f = (x - kLogN[i]) / (kLogN[i + 1] - kLogN[i]);
      return kRange[i] + f * (kRange[i + 1] - kRange[i]);
    }
  }
  return kRange[4];
}

// Where the pixel columns lie between the centres of the map's columns:
// the weight (16 fraction bits) of the next column's gain in every pixel
// column, and the first pixel column of each interval between two centres
// (interval k runs from centre k to centre k + 1); the pixel columns before
// the first centre and after the last one get their distance from it
// instead of a weight.
struct ColumnSpans {
  std::vector<std::int32_t> fraction;  // per pixel column
  std::vector<std::uint32_t> start;    // columns + 1 entries
};

ColumnSpans columnSpans(std::uint32_t width, std::uint32_t columns, std::uint32_t blockSide) {
  // Interval 0 starts at pixel 0; the others where their first pixel is.
  ColumnSpans spans{std::vector<std::int32_t>(width, 0),
                    std::vector<std::uint32_t>(std::size_t{columns} + 1, width)};
  spans.start.front() = 0;
  for (std::uint32_t x = width; x-- > 0;) {
    // Position relative to the centre of block 0, in blocks, 16 fraction bits.
    const std::int64_t position = (std::int64_t{2 * x + 1} * 32768) / blockSide - 32768;
    if (position <= 0) {
      // Before the first centre: how far before it.
      spans.fraction[x] = static_cast<std::int32_t>(-position);
      continue;
    }
    const auto block = static_cast<std::uint32_t>(position >> 16);
    if (block + 1 >= columns) {
      spans.start[columns] = x;
      // After the last centre: how far after it.
      spans.fraction[x] = static_cast<std::int32_t>(position - (std::int64_t{columns - 1} << 16));
      continue;
    }
    spans.fraction[x] = static_cast<std::int32_t>(position & 0xFFFF);
    spans.start[block + 1] = x;
  }
  // Intervals that no pixel column falls in start where the next one does.
  for (std::uint32_t k = columns; k-- > 1;) {
    spans.start[k] = std::min(spans.start[k], spans.start[k + 1]);
  }
  return spans;
}

// Horizontal interpolation of one map row's gains over every pixel column,
// one interval between two centres at a time (a loop the compiler widens).
void interpolateGainRow(const std::uint16_t* gains, std::uint32_t columns, const ColumnSpans& spans,
                        std::uint16_t* out) {
  const std::int32_t* fraction = spans.fraction.data();
  // Beyond the outermost centres the gain goes on rising at the outermost
  // interval's slope (up to the largest gain) where the light falls toward
  // the edge there and does not rise toward it in the interval inwards:
  // the shade of a gutter deepens to the spine.  Elsewhere it is held.
  const auto extend = [&](std::uint32_t from, std::uint32_t to, std::int32_t edge,
                          std::int32_t next, std::int32_t after) {
    const std::int32_t rise = edge - next;
    if (edge <= kUnityGain || rise <= 0 || next < after) {
      std::fill(out + from, out + to, static_cast<std::uint16_t>(edge));
      return;
    }
    for (std::uint32_t x = from; x < to; ++x) {
      out[x] = static_cast<std::uint16_t>(
          std::min<std::int32_t>(kLargestGain, edge + ((rise * fraction[x]) >> 16)));
    }
  };
  const auto gainAt = [&](std::uint32_t k) {
    return static_cast<std::int32_t>(gains[std::min(k, columns - 1)]);
  };
  if (columns < 2) {
    std::fill(out, out + spans.fraction.size(), gains[0]);
    return;
  }
  extend(spans.start[0], spans.start[1], gainAt(0), gainAt(1), gainAt(2));
  for (std::uint32_t k = 1; k < columns; ++k) {
    const std::int32_t left = gains[k - 1];
    // (right - left) x fraction stays within 32 bits: |right - left| < 2^10.
    const std::int32_t difference = static_cast<std::int32_t>(gains[k]) - left;
    for (std::uint32_t x = spans.start[k]; x < spans.start[k + 1]; ++x) {
      out[x] = static_cast<std::uint16_t>(left + ((difference * fraction[x]) >> 16));
    }
  }
  extend(spans.start[columns], static_cast<std::uint32_t>(spans.fraction.size()),
         gainAt(columns - 1), gainAt(columns - 2), columns >= 3 ? gainAt(columns - 3) : gainAt(0));
}

// A flat cell of a block that shows paper, and no flat ink inside it: the
// cells that tell the paper's noise and lift.
bool isFlatPaperCell(const CellGrid& grid, const PaperMap& map, std::uint32_t flatLimit,
                     std::uint32_t cx, std::uint32_t cy) {
  const std::size_t block =
      std::size_t{cy / kCellsPerBlockSide} * map.columns + cx / kCellsPerBlockSide;
  const Cell& cell = grid.at(cx, cy);
  return map.paper[block] && cell.range <= flatLimit && cell.mean * 8U >= map.tones[block] * 7U;
}

// Where a pixel coordinate lies between the centres of the map's nodes
// along one axis: the nodes before and after it and the weight of the
// second, as the per-pixel interpolation places it (ends held).
struct NodeSpan {
  std::uint32_t first;
  std::uint32_t second;
  float weight;
};

NodeSpan spanOf(std::uint32_t coordinate, std::uint32_t nodes, std::uint32_t blockSide) {
  const double position = (coordinate + 0.5) / blockSide - 0.5;
  if (position <= 0.0) return {0, 0, 0.0F};
  const auto first = static_cast<std::uint32_t>(position);
  if (first + 1 >= nodes) return {nodes - 1, nodes - 1, 0.0F};
  return {first, first + 1, static_cast<float>(position - first)};
}

// The flat paper cells, as the map's later steps read them: where each
// lies and its mean.
struct PaperCell {
  std::uint32_t cx;
  std::uint32_t cy;
  std::uint8_t mean;
  std::uint8_t range;
};

std::vector<PaperCell> flatPaperCells(const CellGrid& grid, const PaperMap& map,
                                      std::uint32_t flatLimit) {
  // Reserved at once: growing by doubling copied the cells a dozen times
  // over, which took longer than finding them.
  std::vector<PaperCell> cells;
  cells.reserve(grid.cells.size());
  for (std::uint32_t cy = 0; cy < grid.rows; ++cy) {
    for (std::uint32_t cx = 0; cx < grid.columns; ++cx) {
      if (!isFlatPaperCell(grid, map, flatLimit, cx, cy)) continue;
      const Cell& cell = grid.at(cx, cy);
      cells.push_back({cx, cy, cell.mean, cell.range});
    }
  }
  return cells;
}

// Fits the node gains to the flat paper cells themselves.  A block's tone is
// an average over its cells, and the pixels get gains interpolated between
// block centres; where the light bends (the bottom and the flanks of a
// gutter) both fall short, and the paper there would be lifted a few per
// cent too little, more than its noise.  Each round moves every node that
// is not at gain 1 by the ratio of the lift its cells want to the lift
// they get, weighted as the interpolation weighs them.
void calibrateGains(const CellGrid& grid, const PaperMap& map, const std::vector<PaperCell>& cells,
                    double noiseLift, std::vector<float>& gains) {
  constexpr int kRounds = 3;
  const std::size_t nodes = gains.size();
  std::vector<std::uint8_t> fixed(nodes);
  for (std::size_t n = 0; n < nodes; ++n) fixed[n] = gains[n] <= kLargestNeutralGain;
  // What each cell wants depends on its mean alone.
  std::array<float, 256> desired{};
  for (std::uint32_t mean = 0; mean < 256; ++mean) {
    desired[mean] = static_cast<float>(mean * gainFor(mean, map.reference, noiseLift));
  }
  std::vector<NodeSpan> across(grid.columns);
  for (std::uint32_t cx = 0; cx < grid.columns; ++cx) {
    const std::uint32_t x = std::min(map.page.width - 1, cx * grid.side + grid.side / 2);
    across[cx] = spanOf(x, map.columns, map.blockSide);
  }
  std::vector<NodeSpan> down(grid.rows);
  for (std::uint32_t cy = 0; cy < grid.rows; ++cy) {
    const std::uint32_t y = std::min(map.page.height - 1, cy * grid.side + grid.side / 2);
    down[cy] = spanOf(y, map.rows, map.blockSide);
  }
  std::vector<float> wanted(nodes);
  std::vector<float> got(nodes);
  std::vector<float> reach(nodes);
  const auto share = static_cast<float>(kFittedShare);
  for (int round = 0; round < kRounds; ++round) {
    std::fill(wanted.begin(), wanted.end(), 0.0F);
    std::fill(got.begin(), got.end(), 0.0F);
    std::fill(reach.begin(), reach.end(), 0.0F);
    for (const PaperCell& cell : cells) {
      // Every other cell row and column: a node still sees a dozen cells.
      if ((cell.cx | cell.cy) & 1U) continue;
      const NodeSpan& a = across[cell.cx];
      const NodeSpan& d = down[cell.cy];
      const std::size_t n[4] = {std::size_t{d.first} * map.columns + a.first,
                                std::size_t{d.first} * map.columns + a.second,
                                std::size_t{d.second} * map.columns + a.first,
                                std::size_t{d.second} * map.columns + a.second};
      const float w[4] = {(1 - d.weight) * (1 - a.weight), (1 - d.weight) * a.weight,
                          d.weight * (1 - a.weight), d.weight * a.weight};
      const float lifted = cell.mean * (w[0] * gains[n[0]] + w[1] * gains[n[1]] +
                                        w[2] * gains[n[2]] + w[3] * gains[n[3]]);
      const float want = desired[cell.mean];
      if (want < share * lifted || want * share > lifted) continue;
      for (int k = 0; k < 4; ++k) {
        wanted[n[k]] += w[k] * want;
        got[n[k]] += w[k] * lifted;
        reach[n[k]] += w[k];
      }
    }
    for (std::size_t k = 0; k < nodes; ++k) {
      // A node that a cell or two barely reach keeps its gain.
      if (fixed[k] || reach[k] < 2.0F) continue;
      gains[k] = std::clamp(gains[k] * wanted[k] / got[k], float{kUnityGain}, float{kLargestGain});
    }
  }
}

std::uint32_t globalWhitePoint(const PageRows& page) {
  CImageBkgRemoval engine;
  engine.Create(1, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, page.rowAlignment);
  const int strength =
      engine.CalcAutoBackgroundLevel(CImageBkgRemoval::DEFAULT_BLOCK_SIZE, page.width, page.height,
                                     page.bitsPerPixel, const_cast<unsigned char*>(page.src));
  if (strength <= 0 || strength > 100) return 255;
  const int range = 255 - CImageBkgRemoval::DEFAULT_MIDTONE_VALUE;
  return static_cast<std::uint32_t>(255 - (range * strength + 50) / 100);
}

}  // namespace

std::uint32_t EffectiveResolution(std::uint32_t width, std::uint32_t height,
                                  std::uint32_t resolution) {
  const double longer = std::max(width, height);
  bool plausible = resolution != 0;
  if (plausible) {
    const double inches = longer / resolution;
    plausible = inches >= 1.5 && inches <= 40.0;
  }
  const double dpi = plausible ? resolution : longer / 11.7;
  return static_cast<std::uint32_t>(
      std::clamp(std::lround(dpi), long{kLowestResolution}, long{kHighestResolution}));
}

MapRowPosition MapRowOf(const PaperMap& map, std::uint32_t y) {
  const std::int64_t position = (std::int64_t{2} * y + 1) * 32768 / map.blockSide - 32768;
  if (position <= 0) return {0, 0, 0};
  const auto row = static_cast<std::uint32_t>(position >> 16);
  if (row + 1 >= map.rows) return {map.rows - 1, map.rows - 1, 0};
  return {row, row + 1, static_cast<std::uint16_t>((position & 0xFFFF) >> 1)};
}

PaperMap EstimatePaperMap(const PageRows& page, std::uint32_t resolution) {
  PaperMap map;
  map.page = page;
  map.resolution = EffectiveResolution(page.width, page.height, resolution);
  const std::uint32_t cellSide = std::max<std::uint32_t>(4, (map.resolution * 2 + 37) / 75);
  map.blockSide = cellSide * kCellsPerBlockSide;
  map.columns = ceilDiv(page.width, map.blockSide);
  map.rows = ceilDiv(page.height, map.blockSide);

  const CellGrid grid = gatherCells(page, cellSide);
  const std::uint32_t flatLimit = flatRangeLimit(grid);
  BlockEstimate estimate = estimateBlocks(page, grid, map.columns, map.rows, flatLimit);

  // Too dark to be paper, next to the best paper.
  std::array<std::uint32_t, 256> histogram{};
  std::uint64_t known = 0;
  for (const std::int32_t t : estimate.tone) {
    if (t < 0) continue;
    ++histogram[static_cast<std::size_t>(t)];
    ++known;
  }
  const std::uint32_t brightPaper = quantileOf(histogram, known, kBestLitQuantile);
  for (std::int32_t& t : estimate.tone) {
    if (t >= 0 && t < kDarkestPaperShare * brightPaper) t = -1;
  }

  map.paper.assign(estimate.tone.size(), 0);
  for (std::size_t i = 0; i < estimate.tone.size(); ++i) map.paper[i] = estimate.tone[i] >= 0;
  std::vector<std::int32_t> closed = estimate.tone;
  dropHoles(closed, map.columns, map.rows, flatLimit / 2 + 2, map.paper);

  const std::size_t paperCount =
      static_cast<std::size_t>(std::count(map.paper.begin(), map.paper.end(), 1));
  const std::size_t blockCount = map.paper.size();
  if (paperCount < 4 || paperCount * 100 < blockCount * 3 ||
      !fillUnknown(closed, map.columns, map.rows)) {
    map = PaperMap{};
    map.page = page;
    map.resolution = EffectiveResolution(page.width, page.height, resolution);
    map.whitePoint = globalWhitePoint(page);
    return map;
  }
  map.mapped = true;
  map.tones = smooth(closed, map.columns, map.rows);

  // The best-lit paper, and how far the paper falls below it.
  histogram.fill(0);
  for (std::size_t i = 0; i < blockCount; ++i) {
    if (map.paper[i]) ++histogram[map.tones[i]];
  }
  const std::uint32_t best = quantileOf(histogram, paperCount, kBestLitQuantile);
  const std::uint32_t darkest = quantileOf(histogram, paperCount, 0.02);
  map.reference = std::max(best > kLitTolerance ? best - kLitTolerance : 1, kLowestReference);
  map.suggestsLocal = best > darkest + kGlobalCurveSpread || best < kLowestReference;

  // Noise of the paper, from the ranges of its flat cells.
  const std::vector<PaperCell> cells = flatPaperCells(grid, map, flatLimit);
  std::array<std::uint32_t, 256> ranges{};
  for (const PaperCell& cell : cells) ++ranges[cell.range];
  const double sigma = quantileOf(ranges, cells.size(), 0.5) /
                       expectedRange(static_cast<double>(ceilDiv(cellSide, grid.rowStep)) *
                                     ceilDiv(cellSide, grid.columnStep));
  const double noiseLift = kNoiseMargin * sigma;
  // Gains at the block centres, fitted to the paper, then of every pixel
  // column, per map row.
  std::vector<float> fitted(map.tones.size());
  for (std::size_t i = 0; i < fitted.size(); ++i) {
    fitted[i] = gainFor(map.tones[i], map.reference, noiseLift);
  }
  calibrateGains(grid, map, cells, noiseLift, fitted);
  const ColumnSpans spans = columnSpans(page.width, map.columns, map.blockSide);
  std::vector<std::uint16_t> nodeGains(map.columns);
  map.gainRows.resize(std::size_t{map.rows} * page.width);
  map.unityRows.assign(map.rows, 1);
  for (std::uint32_t by = 0; by < map.rows; ++by) {
    for (std::uint32_t bx = 0; bx < map.columns; ++bx) {
      const long gain = std::lround(fitted[std::size_t{by} * map.columns + bx]);
      nodeGains[bx] = gain <= kLargestNeutralGain ? kUnityGain : static_cast<std::uint16_t>(gain);
      if (nodeGains[bx] != kUnityGain) map.unityRows[by] = 0;
    }
    interpolateGainRow(nodeGains.data(), map.columns, spans,
                       map.gainRows.data() + std::size_t{by} * page.width);
  }
  // The white point: below the darkest grains of nearly all the evened-out
  // paper, judged per flat paper cell from its mean, lifted with the very
  // gain its pixels get, less the noise as the gain spreads it.
  std::array<std::uint32_t, 256> lows{};
  const double noise = kNoiseMargin * sigma;
  std::vector<MapRowPosition> cellRows(grid.rows);
  for (std::uint32_t cy = 0; cy < grid.rows; ++cy) {
    cellRows[cy] = MapRowOf(map, std::min(page.height - 1, cy * cellSide + cellSide / 2));
  }
  for (const PaperCell& cell : cells) {
    const std::uint32_t x = std::min(page.width - 1, cell.cx * cellSide + cellSide / 2);
    const MapRowPosition& at = cellRows[cell.cy];
    const std::uint32_t gain = nuv::kernels::interpolatedGain(
        map.gainRows[std::size_t{at.above} * page.width + x],
        map.gainRows[std::size_t{at.below} * page.width + x], at.weight);
    const double low = (cell.mean - noise) * gain / kUnityGain;
    ++lows[static_cast<std::size_t>(std::clamp(static_cast<int>(low + 0.5), 0, 255))];
  }
  const std::uint64_t lowCount = cells.size();
  const auto leastMargin =
      static_cast<std::uint32_t>(std::lround(kLeastWhiteMargin * map.reference));
  map.whitePoint =
      std::min(quantileOf(lows, lowCount, kPaperLeftGrey), map.reference - leastMargin);
  return map;
}

}  // namespace engine
}  // namespace nuv
