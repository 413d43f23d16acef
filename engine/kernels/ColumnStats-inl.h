// The paper map's row pass for every SIMD target: per-column statistics of
// the grey levels (the luminance for colour) of the rows of one row of
// cells: the smallest and the largest value in colMin and colMax, the sum
// in colSum.  The pixels are read a vector at a time.
//
// Included once per target by SimdKernels.cpp (foreach_target.h).
#if defined(NUV_KERNELS_COLUMN_STATS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NUV_KERNELS_COLUMN_STATS_INL_H_
#undef NUV_KERNELS_COLUMN_STATS_INL_H_
#else
#define NUV_KERNELS_COLUMN_STATS_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "hwy/highway.h"
#include "kernels/Kernels.h"
#include "kernels/LocalScalar.h"
#include "kernels/Luminance-inl.h"
#include "kernels/RgbBlocks-inl.h"

// The single-lane scalar target lacks the wide lanes these kernels are made
// of; it falls back on the scalar reference instead.
#if HWY_TARGET != HWY_SCALAR
HWY_BEFORE_NAMESPACE();
namespace nuv {
namespace kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Grey levels of Lanes(d) consecutive grey pixels.
struct GreyColumns {
  static constexpr std::size_t kBytesPerPixel = 1;
  static constexpr ColumnStatsFn kReference = columnStatsGreyScalar;
  template <class D>
  HWY_INLINE hn::Vec<D> operator()(D d, const std::uint8_t* pixels) const {
    return hn::LoadU(d, pixels);
  }
};

// The luminance of Lanes(d) consecutive colour pixels, in pixel order.
struct RgbColumns {
  static constexpr std::size_t kBytesPerPixel = 3;
  static constexpr ColumnStatsFn kReference = columnStatsRgbScalar;
#if NUV_KERNELS_RGB_BLOCKS
  template <class D>
  HWY_INLINE hn::Vec<D> operator()(D /* d */, const std::uint8_t* pixels) const {
    BlockVec a, b, c;
    loadPixelGroups<true>(pixels, a, b, c);
    return groupLuminance(a, b, c);
  }
#else
  template <class D>
  HWY_INLINE hn::Vec<D> operator()(D d, const std::uint8_t* pixels) const {
    hn::Vec<D> c0, c1, c2;
    hn::LoadInterleaved3(d, pixels, c0, c1, c2);
    return luminance(d, c0, c1, c2);
  }
#endif
};

// Each vector of columns runs down all the rows with its statistics in
// registers; the sums widen each half of the vector to 16 bits.
// The statistics of Lanes(d) columns from x on.
template <class Pixels, class D>
HWY_INLINE void statsOfColumns(D d, const unsigned char* rows, std::size_t rowStep,
                               std::uint32_t rowCount, std::size_t x, std::uint8_t* colMin,
                               std::uint8_t* colMax, std::uint16_t* colSum) {
  const hn::Repartition<std::uint16_t, D> d16;
  const hn::Half<D> dh;
  const std::size_t half = hn::Lanes(d16);
  const std::uint8_t* pixels = rows + Pixels::kBytesPerPixel * x;
  auto grey = Pixels()(d, pixels);
  auto low = grey;
  auto high = grey;
  auto sumLow = hn::PromoteTo(d16, hn::LowerHalf(dh, grey));
  auto sumHigh = hn::PromoteTo(d16, hn::UpperHalf(dh, grey));
  for (std::uint32_t r = 1; r < rowCount; ++r) {
    pixels += rowStep;
    grey = Pixels()(d, pixels);
    low = hn::Min(low, grey);
    high = hn::Max(high, grey);
    sumLow = hn::Add(sumLow, hn::PromoteTo(d16, hn::LowerHalf(dh, grey)));
    sumHigh = hn::Add(sumHigh, hn::PromoteTo(d16, hn::UpperHalf(dh, grey)));
  }
  hn::StoreU(low, d, colMin + x);
  hn::StoreU(high, d, colMax + x);
  hn::StoreU(sumLow, d16, colSum + x);
  hn::StoreU(sumHigh, d16, colSum + x + half);
}

// Each vector of columns runs down all the rows with its statistics in
// registers; the sums widen each half of the vector to 16 bits.  A row
// that does not end on a whole vector ends with one that overlaps the one
// before it: it writes the same values again.  Rows narrower than a vector
// go through the scalar reference.
template <class Pixels>
HWY_INLINE void columnStats(const unsigned char* rows, std::size_t rowStep, std::uint32_t rowCount,
                            std::uint32_t width, std::uint8_t* colMin, std::uint8_t* colMax,
                            std::uint16_t* colSum) {
  const hn::ScalableTag<std::uint8_t> d;
  const std::size_t lanes = hn::Lanes(d);
  if (width < lanes) {
    Pixels::kReference(rows, rowStep, rowCount, width, colMin, colMax, colSum);
    return;
  }
  std::size_t x = 0;
  for (; x + lanes <= width; x += lanes) {
    statsOfColumns<Pixels>(d, rows, rowStep, rowCount, x, colMin, colMax, colSum);
  }
  if (x != width) {
    statsOfColumns<Pixels>(d, rows, rowStep, rowCount, width - lanes, colMin, colMax, colSum);
  }
}

inline void columnStatsGrey(const unsigned char* rows, std::size_t rowStep, std::uint32_t rowCount,
                            std::uint32_t width, std::uint8_t* colMin, std::uint8_t* colMax,
                            std::uint16_t* colSum) {
  columnStats<GreyColumns>(rows, rowStep, rowCount, width, colMin, colMax, colSum);
}

inline void columnStatsRgb(const unsigned char* rows, std::size_t rowStep, std::uint32_t rowCount,
                           std::uint32_t width, std::uint8_t* colMin, std::uint8_t* colMax,
                           std::uint16_t* colSum) {
  columnStats<RgbColumns>(rows, rowStep, rowCount, width, colMin, colMax, colSum);
}

// The cells' statistics are folded from the columns' in 128-bit vectors
// on every target: a cell's sampled columns span at most a few dozen
// columns, so wider vectors would hold more than one cell.  Each vector of
// a cell's columns is masked to the sampled ones (255 for the minima, 0
// for the maxima and the sums) and folded down to one lane; the minima and
// the complemented maxima share the vector of that fold.
constexpr std::uint32_t kLongestCellSpan = 64;

inline void foldCells(const std::uint8_t* colMin, const std::uint8_t* colMax,
                      const std::uint16_t* colSum, std::uint32_t width, std::uint32_t cells,
                      std::uint32_t side, std::uint32_t step, std::uint32_t columnsPerCell,
                      std::uint8_t* cellMin, std::uint8_t* cellMax, std::uint16_t* cellSum) {
  const hn::Full128<std::uint8_t> d8;
  const hn::Full128<std::uint16_t> d16;
  const hn::Full128<std::uint64_t> d64;
  constexpr std::uint32_t kLanes = 16;
  constexpr std::uint32_t kMaxChunks = kLongestCellSpan / kLanes;
  const std::uint32_t span = columnsPerCell == 0 ? 0 : (columnsPerCell - 1) * step + 1;
  const std::uint32_t chunks = (span + kLanes - 1) / kLanes;
  if (chunks == 0 || chunks > kMaxChunks) {
    foldCellsScalar(colMin, colMax, colSum, width, cells, side, step, columnsPerCell, cellMin,
                    cellMax, cellSum);
    return;
  }
  alignas(16) std::uint8_t taken[kMaxChunks * kLanes] = {};
  alignas(16) std::uint16_t takenSums[kMaxChunks * kLanes] = {};
  for (std::uint32_t k = 0; k < columnsPerCell; ++k) {
    taken[k * step] = 0xFF;
    takenSums[k * step] = 0xFFFF;
  }
  // Cells whose vectors would reach past the columns go through the
  // reference.
  const std::uint32_t reach = chunks * kLanes;
  std::uint32_t vectorCells = 0;
  if (width >= reach) vectorCells = std::min(cells, (width - reach) / side + 1);
  for (std::uint32_t c = 0; c < vectorCells; ++c) {
    const std::size_t left = std::size_t{c} * side;
    auto low = hn::Set(d8, 0xFF);
    auto high = hn::Zero(d8);
    auto sum = hn::Zero(d16);
    for (std::uint32_t j = 0; j < chunks; ++j) {
      const std::size_t at = left + j * kLanes;
      const auto mask = hn::Load(d8, taken + j * kLanes);
      low = hn::Min(low, hn::Or(hn::LoadU(d8, colMin + at), hn::Not(mask)));
      high = hn::Max(high, hn::And(hn::LoadU(d8, colMax + at), mask));
      sum =
          hn::Add(sum, hn::And(hn::LoadU(d16, colSum + at), hn::Load(d16, takenSums + j * kLanes)));
      sum = hn::Add(
          sum, hn::And(hn::LoadU(d16, colSum + at + 8), hn::Load(d16, takenSums + j * kLanes + 8)));
    }
    // Minima in the lower 64 bits, complemented maxima in the upper, each
    // folded over its eight bytes.
    const auto inverted = hn::Not(high);
    auto both =
        hn::Min(hn::ConcatLowerLower(d8, inverted, low), hn::ConcatUpperUpper(d8, inverted, low));
    both = hn::Min(both, hn::BitCast(d8, hn::ShiftRight<32>(hn::BitCast(d64, both))));
    both = hn::Min(both, hn::BitCast(d8, hn::ShiftRight<16>(hn::BitCast(d64, both))));
    both = hn::Min(both, hn::BitCast(d8, hn::ShiftRight<8>(hn::BitCast(d64, both))));
    // The sums of all columns stay below 2^16, and so do those of any part.
    sum = hn::Add(sum, hn::ConcatUpperUpper(d16, sum, sum));
    sum = hn::Add(sum, hn::BitCast(d16, hn::ShiftRight<32>(hn::BitCast(d64, sum))));
    sum = hn::Add(sum, hn::BitCast(d16, hn::ShiftRight<16>(hn::BitCast(d64, sum))));
    alignas(16) std::uint8_t folded[kLanes];
    hn::Store(both, d8, folded);
    cellMin[c] = folded[0];
    cellMax[c] = static_cast<std::uint8_t>(255 - folded[8]);
    cellSum[c] = hn::GetLane(sum);
  }
  if (vectorCells < cells) {
    const std::size_t left = std::size_t{vectorCells} * side;
    foldCellsScalar(colMin + left, colMax + left, colSum + left,
                    static_cast<std::uint32_t>(width - left), cells - vectorCells, side, step,
                    columnsPerCell, cellMin + vectorCells, cellMax + vectorCells,
                    cellSum + vectorCells);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace kernels
}  // namespace nuv
HWY_AFTER_NAMESPACE();
#endif  // HWY_TARGET != HWY_SCALAR

#endif  // NUV_KERNELS_COLUMN_STATS_INL_H_
