// The detection pass for every SIMD target: per block column, the sum, the
// sum of squares and the number of the highlight pixels (grey >= 150) of
// a band of rows, added into that column's 64-bit counters.
//
// With the default block of 32 pixels a block is one or two vectors, or
// half of one, so whatever is done per block and row (adding its lanes up
// and into its counters) weighs as much as the pixels.  The x86 targets
// therefore count offsets u = grey - 149 (0 for pixels below 150), whose
// sums, counts and squares come from sum-of-differences and multiply-add
// instructions, and add a whole band of rows up column by column before
// anything is done per block.  The other targets add up plain sums, block
// by block and row by row.
//
// Included once per target by SimdKernels.cpp (foreach_target.h).
#if defined(NUV_KERNELS_BLOCK_STATS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NUV_KERNELS_BLOCK_STATS_INL_H_
#undef NUV_KERNELS_BLOCK_STATS_INL_H_
#else
#define NUV_KERNELS_BLOCK_STATS_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hwy/highway.h"
#include "kernels/Kernels.h"
#include "kernels/Luminance-inl.h"
#include "kernels/RgbBlocks-inl.h"

// The single-lane scalar target lacks the byte shuffles and wide lanes these
// kernels are made of; it falls back on the scalar reference instead.
#if HWY_TARGET != HWY_SCALAR
HWY_BEFORE_NAMESPACE();
namespace nuv {
namespace kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr std::uint8_t kDarkestHighlight = kHighlightGrey;

// Grey levels of `lanes` consecutive pixels.
struct GreyPixels {
  static constexpr std::size_t kBytesPerPixel = 1;
  template <class D>
  HWY_INLINE hn::Vec<D> operator()(D d, const std::uint8_t* pixels) const {
    return hn::LoadU(d, pixels);
  }
#if NUV_KERNELS_X86_512
  // The first `count` (< lanes) pixels, 0 behind them: masked loads touch
  // no byte past them.
  HWY_INLINE BlockVec partial(BlockTag d, const std::uint8_t* pixels, std::size_t count) const {
    return hn::MaskedLoad(hn::FirstN(d, count), d, pixels);
  }
#endif
};

// Luminance of `lanes` consecutive colour pixels.
struct RgbPixels {
  static constexpr std::size_t kBytesPerPixel = 3;
// The target with byte permutations keeps the 128-bit groups here too: its
// permuted luminance (RgbPermutes-inl.h) ran 1.5x faster on rows in the
// second-level cache, but a whole page, streamed from memory, took 1.2-1.3x
// as long as through the groups (0.155-0.178 against 0.117-0.136 ns a pixel
// on the Zen machine), where the Apply kernels lose nothing.
#if NUV_KERNELS_RGB_BLOCKS
  template <class D>
  HWY_INLINE hn::Vec<D> operator()(D /* d */, const std::uint8_t* pixels) const {
    BlockVec a, b, c;
    loadPixelGroups<true>(pixels, a, b, c);
    return groupLuminance(a, b, c);
  }
  // The offsets from kDarkestHighlight - 1 of the luminance, straight from
  // its weighted sums.
  HWY_INLINE BlockVec offsets(const std::uint8_t* pixels) const {
    BlockVec a, b, c;
    loadPixelGroups<true>(pixels, a, b, c);
    return groupLuminanceAbove<kDarkestHighlight - 1>(a, b, c);
  }
#if NUV_KERNELS_X86_512
  HWY_INLINE BlockVec partial(BlockTag d, const std::uint8_t* pixels, std::size_t count) const {
    const std::size_t lanes = hn::Lanes(d);
    const std::size_t bytes = 3 * count;
    const auto firstOf = [&](std::size_t from) HWY_ATTR {
      return hn::MaskedLoad(hn::FirstN(d, bytes > from ? bytes - from : 0), d, pixels + from);
    };
    BlockVec a, b, c;
    toPixelGroups<true>(firstOf(0), firstOf(lanes), firstOf(2 * lanes), a, b, c);
    return groupLuminance(a, b, c);
  }
#endif
#else
  template <class D>
  HWY_INLINE hn::Vec<D> operator()(D d, const std::uint8_t* pixels) const {
    hn::Vec<D> c0, c1, c2;
    hn::LoadInterleaved3(d, pixels, c0, c1, c2);
    return luminance(d, c0, c1, c2);
  }
#endif
};

// Grey levels of the `rest` pixels of a block that do not fill a vector,
// the lanes behind them 0 (no highlight).  When a whole vector from
// `pixels` would read past the `available` pixels, the rest goes through a
// zeroed buffer, or masked loads where the target has them.
template <class D, class Pixels>
HWY_INLINE hn::Vec<D> restOfBlock(D d, Pixels pixelsAt, const std::uint8_t* pixels,
                                  std::size_t rest, std::size_t available) {
#if NUV_KERNELS_X86_512
  (void)available;
  return pixelsAt.partial(d, pixels, rest);
#else
  if (available >= hn::Lanes(d)) {
    return hn::IfThenElseZero(hn::FirstN(d, rest), pixelsAt(d, pixels));
  }
  HWY_ALIGN std::uint8_t buffer[3 * HWY_MAX_BYTES] = {};
  std::memcpy(buffer, pixels, rest * Pixels::kBytesPerPixel);
  return pixelsAt(d, buffer);
#endif
}

// The 32-bit lanes added pairwise into 64-bit lanes.
template <class D, class V32>
HWY_INLINE hn::Vec<hn::Repartition<std::uint64_t, D>> pairsIn64(D /* d */, V32 lanes32) {
  const hn::Repartition<std::uint64_t, D> d64;
  const auto both = hn::BitCast(d64, lanes32);
  return hn::Add(hn::And(both, hn::Set(d64, 0xFFFFFFFFU)), hn::ShiftRight<32>(both));
}

#if NUV_KERNELS_RGB_BLOCKS
// ---- x86: offsets from 149 ------------------------------------------------

// Per block of a row: sums of u, counts and sums of u^2 in 64-bit lanes.
struct OffsetLanes {
  hn::Vec<hn::Repartition<std::uint64_t, BlockTag>> sums;
  hn::Vec<hn::Repartition<std::uint64_t, BlockTag>> counts;
  hn::Vec<hn::Repartition<std::uint64_t, BlockTag>> squares;
};

// u^2 <= 106^2, so pairs of them fit the signed 16-bit multiply-add and a
// 32-bit lane takes 47000 vectors before it could wrap.
constexpr std::size_t kVectorsPerOffsetFold = 0x7FFFFFFFU / (4U * 106U * 106U);

HWY_INLINE void addOffsets(BlockVec grey, OffsetLanes& lanes,
                           hn::Vec<hn::Repartition<std::int32_t, BlockTag>>& squares32) {
  const BlockTag d;
  const hn::Repartition<std::int16_t, BlockTag> d16;
  const hn::Repartition<std::int32_t, BlockTag> d32;
  const BlockVec offsets = hn::SaturatedSub(grey, hn::Set(d, kDarkestHighlight - 1));
  lanes.sums = hn::Add(lanes.sums, hn::SumsOf8(offsets));
  lanes.counts = hn::Add(lanes.counts, hn::SumsOf8(hn::Min(offsets, hn::Set(d, 1))));
  // Pairs of squares in 16 bits, then pairs of those in 32 (the x86
  // multiply-add has no second sum to fill).
  const auto pairs = hn::BitCast(d16, multiplyAddPairs(offsets, offsets));
  auto unused = hn::Zero(d32);
  squares32 = hn::ReorderWidenMulAccumulate(d32, pairs, hn::Set(d16, 1), squares32, unused);
}

template <class Pixels>
HWY_INLINE OffsetLanes gatherOffsets(Pixels pixelsAt, const std::uint8_t* pixels,
                                     std::size_t blockSize, std::size_t available) {
  const BlockTag d;
  const hn::Repartition<std::uint64_t, BlockTag> d64;
  const hn::Repartition<std::int32_t, BlockTag> d32;
  const std::size_t lanes = hn::Lanes(d);
  constexpr std::size_t kBytes = Pixels::kBytesPerPixel;
  OffsetLanes sums{hn::Zero(d64), hn::Zero(d64), hn::Zero(d64)};
  auto squares32 = hn::Zero(d32);
  std::size_t done = 0;
  std::size_t sinceFold = 0;
  for (; done + lanes <= blockSize; done += lanes) {
    addOffsets(pixelsAt(d, pixels + done * kBytes), sums, squares32);
    if (++sinceFold == kVectorsPerOffsetFold) {
      sums.squares = hn::Add(sums.squares, pairsIn64(d, squares32));
      squares32 = hn::Zero(d32);
      sinceFold = 0;
    }
  }
  if (done < blockSize) {
    addOffsets(restOfBlock(d, pixelsAt, pixels + done * kBytes, blockSize - done, available - done),
               sums, squares32);
  }
  sums.squares = hn::Add(sums.squares, pairsIn64(d, squares32));
  return sums;
}

// Back from offsets: v = u + 149 for each of the `count` highlight pixels.
inline void addOffsetTotals(std::uint64_t sum, std::uint64_t count, std::uint64_t squares,
                            BlockSums& block) {
  constexpr std::uint64_t kShift = kDarkestHighlight - 1;
  block.sum += sum + kShift * count;
  block.sumSquares += squares + 2 * kShift * sum + kShift * kShift * count;
  block.count += count;
}

// Blocks up to this size keep each row's totals of u (< 2^21), of the count
// and of u^2 (< 2^22) apart in the fields of one 64-bit lane.
constexpr std::size_t kWidestPackedBlock = ((std::size_t{1} << 22) - 1) / (106U * 106U);
constexpr int kCountField = 21;
constexpr int kSquaresField = 42;

HWY_INLINE hn::Vec<hn::Repartition<std::uint64_t, BlockTag>> packed(const OffsetLanes& sums) {
  return hn::Add(hn::Add(sums.sums, hn::ShiftLeft<kCountField>(sums.counts)),
                 hn::ShiftLeft<kSquaresField>(sums.squares));
}

inline void addPackedTotals(std::uint64_t total, BlockSums& block) {
  constexpr std::uint64_t kField = (std::uint64_t{1} << kCountField) - 1;
  addOffsetTotals(total & kField, (total >> kCountField) & kField, total >> kSquaresField, block);
}

template <class Pixels>
HWY_INLINE void accumulateOneBlock(Pixels pixelsAt, const std::uint8_t* pixels,
                                   std::size_t blockSize, std::size_t available, BlockSums& block) {
  const hn::Repartition<std::uint64_t, BlockTag> d64;
  const OffsetLanes sums = gatherOffsets(pixelsAt, pixels, blockSize, available);
  if (blockSize <= kWidestPackedBlock) {
    addPackedTotals(hn::GetLane(hn::SumOfLanes(d64, packed(sums))), block);
  } else {
    addOffsetTotals(hn::GetLane(hn::SumOfLanes(d64, sums.sums)),
                    hn::GetLane(hn::SumOfLanes(d64, sums.counts)),
                    hn::GetLane(hn::SumOfLanes(d64, sums.squares)), block);
  }
}

// Blocks that are not whole groups of 8 pixels, one row at a time.
template <class Pixels>
HWY_INLINE void accumulateBlockColumns(const unsigned char* row, std::uint32_t blockColumns,
                                       std::uint32_t blockSize, BlockSums* blocks) {
  constexpr std::size_t kBytes = Pixels::kBytesPerPixel;
  const std::size_t covered = std::size_t{blockColumns} * blockSize;
  for (std::size_t column = 0; column < blockColumns; ++column) {
    const std::size_t first = column * blockSize;
    accumulateOneBlock(Pixels(), row + first * kBytes, blockSize, covered - first, blocks[column]);
  }
}

// ---- x86: blocks of whole groups of 8 pixels, a band of rows at once ------
//
// The sum-of-differences instruction adds 8 bytes into a 64-bit lane, so
// when blocks are whole groups of 8 pixels each lane belongs to one block,
// whatever the vector length.  A band of rows is then added up column by
// column into running lanes (per group of 8 pixels: the sum of u and the
// count in one 64-bit lane, the squares in two 32-bit lanes) that stay in
// the first-level cache, and the lanes of each block are added up into its
// counters once per band rather than once per row: a row costs ten vector
// instructions per vector of pixels and nothing per block.  Colour rows
// count their highlights in a byte per pixel column instead, folded into
// the 64-bit lanes every 255 rows (kHitBytesFor).

constexpr std::size_t kGroupPixels = 8;
// Pixel columns whose running lanes are held at once (24 KiB of lanes);
// an A3 row at 600 dpi fits in one go.
constexpr std::size_t kBandColumns = 8192;
// Rows before a 32-bit lane of squares, 4 pixels' u^2 <= 106^2 a row,
// could wrap; the 32-bit sum of u (8 x 106 a row) and the count above it
// last longer.
constexpr std::uint32_t kRowsPerBandFold = 0x7FFFFFFFU / (4U * 106U * 106U);

// Rows a byte of highlight counts takes before it is folded into the
// 64-bit lanes.
constexpr std::uint32_t kRowsPerHitFold = 255;

// Whether colour rows, taken one at a time, count their highlights in
// bytes: their luminance keeps the vector units busy, and they gain from
// moving two instructions into a load and a store.  Not on AVX-512: there the extra load and store
// of the bytes cost more than the two instructions they save (colour detection of an A4 600 dpi
// page on the Zen 4 machine, alternating runs: 1.02-1.08x memcpy with byte counts, 0.70-0.82x
// without).
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
template <class Pixels>
constexpr bool kHitBytesFor = false;
#else
template <class Pixels>
constexpr bool kHitBytesFor = Pixels::kBytesPerPixel == 3;
#endif

struct BandLanes {
  HWY_ALIGN std::uint64_t sumsAndCounts[kBandColumns / kGroupPixels];  // sum | count << 32
  HWY_ALIGN std::uint32_t squares[kBandColumns / 4];                   // 4 pixels each
  HWY_ALIGN std::uint8_t hits[kBandColumns];                           // one per pixel column
};

// What every vector of a band pass needs, set up once per pass.
struct BandConstants {
  HWY_INLINE BandConstants()
      : darkest(hn::Set(BlockTag(), kDarkestHighlight - 1)),
        one(hn::Set(BlockTag(), 1)),
        ones16(hn::Set(hn::Repartition<std::int16_t, BlockTag>(), 1)) {}
  BlockVec darkest;
  BlockVec one;
  hn::Vec<hn::Repartition<std::int16_t, BlockTag>> ones16;
};

// Adds one vector of offsets into the running lanes of its columns.
// (Sharing the sums and the trip through memory between two or four rows
// saves instructions, but measured slower on the Zen machine.)
template <bool kHitBytes>
HWY_INLINE void addToBandLanes(BlockVec offsets, const BandConstants& k,
                               std::uint64_t* sumsAndCounts, std::uint32_t* squares,
                               std::uint8_t* hits) {
  const BlockTag d;
  const hn::Repartition<std::uint64_t, BlockTag> d64;
  const hn::Repartition<std::uint32_t, BlockTag> du32;
  const hn::Repartition<std::int32_t, BlockTag> d32;
  const hn::Repartition<std::int16_t, BlockTag> d16;
  if constexpr (kHitBytes) {
    hn::Store(hn::Add(hn::Load(d64, sumsAndCounts), hn::SumsOf8(offsets)), d64, sumsAndCounts);
    hn::Store(hn::Add(hn::Load(d, hits), hn::Min(offsets, k.one)), d, hits);
  } else {
    (void)hits;
    const auto counts = hn::SumsOf8(hn::Min(offsets, k.one));
    hn::Store(hn::Add(hn::Load(d64, sumsAndCounts),
                      hn::Add(hn::SumsOf8(offsets), hn::ShiftLeft<32>(counts))),
              d64, sumsAndCounts);
  }
  auto unused = hn::Zero(d32);
  const auto running = hn::BitCast(d32, hn::Load(du32, squares));
  hn::Store(hn::BitCast(du32, hn::ReorderWidenMulAccumulate(
                                  d32, hn::BitCast(d16, multiplyAddPairs(offsets, offsets)),
                                  k.ones16, running, unused)),
            du32, squares);
}

// Adds `count` colour pixels (a multiple of 8, at most kBandColumns) of one
// row into the lanes; the last vector's lanes past them get zeros.
template <class Pixels>
HWY_INLINE void addRowToBandLanes(const std::uint8_t* pixels, std::size_t count,
                                  const BandConstants& k, BandLanes& lanes) {
  const BlockTag d;
  const std::size_t step = hn::Lanes(d);
  constexpr std::size_t kBytes = Pixels::kBytesPerPixel;
  std::size_t x = 0;
  // Two 16-byte vectors a step: grey rows, when they still went this way,
  // took 0.068 or 0.051 ns a pixel in cache on SSE4 and SSSE3 with one,
  // depending only on where the loop's code fell, and 0.052 on both with
  // two; wider vectors gain nothing.
  // (A plain loop, not a lambda: clang gives a lambda the target's
  // attributes without the ones SimdKernels.cpp adds around them.)
  const std::size_t stepsAtOnce = hn::MaxLanes(d) == 16 ? 2 : 1;
  for (; x + stepsAtOnce * step <= count; x += stepsAtOnce * step) {
    for (std::size_t at = x; at < x + stepsAtOnce * step; at += step) {
      addToBandLanes<kHitBytesFor<Pixels>>(Pixels().offsets(pixels + at * kBytes), k,
                                           lanes.sumsAndCounts + at / kGroupPixels,
                                           lanes.squares + at / 4, lanes.hits + at);
    }
  }
  for (; x + step <= count; x += step) {
    addToBandLanes<kHitBytesFor<Pixels>>(Pixels().offsets(pixels + x * kBytes), k,
                                         lanes.sumsAndCounts + x / kGroupPixels,
                                         lanes.squares + x / 4, lanes.hits + x);
  }
  if (x < count) {
    addToBandLanes<kHitBytesFor<Pixels>>(
        hn::SaturatedSub(restOfBlock(d, Pixels(), pixels + x * kBytes, count - x, count - x),
                         k.darkest),
        k, lanes.sumsAndCounts + x / kGroupPixels, lanes.squares + x / 4, lanes.hits + x);
  }
}

// ---- grey rows: a vector of columns down the whole band ------------------
//
// Taking one vector of columns down all the rows of a band keeps its sums
// in registers: the running lanes are loaded and stored once per band
// instead of once per row, two rows' offsets (each at most 106) share the
// bytes of one sum of differences, and the highlight counts add up in a
// byte per pixel column.  That leaves 8 vector instructions per vector of
// pixels where a row at a time took 13 (rows in the first-level cache: 0.049
// against 0.062 ns a pixel on SSE4, 0.028 against 0.044 on AVX2, 0.020
// against 0.027 on AVX-512, on the Zen 4 machine).
//
// Going down the columns reads the rows of a band side by side, which the
// processor's own prefetching does not follow: without help a page from
// memory took twice as long as row by row.  So the first vector of every
// cache line fetches the line kPrefetchAhead bytes further on in every row
// of the band, which brings it back to the time of rows one at a time or
// less.  Colour rows, whose luminance is most of their work, gain only 5% in
// the caches and lost up to half again from memory; they stay row by row.

// Rows of one run down the columns: a byte of highlight counts takes 255.
constexpr std::uint32_t kRowsPerColumnRun = 254;
constexpr std::size_t kCacheLine = 64;
// Measured on the Zen 4 machine: 192 to 512 bytes ahead took the same time.
constexpr std::size_t kPrefetchAhead = 256;

// The pixels of a row's vector of columns that ends the covered pixels,
// zeros behind them.
template <class Pixels>
struct RowEnd {
  std::size_t count;
  HWY_INLINE BlockVec operator()(BlockTag d, const std::uint8_t* pixels) const {
    return restOfBlock(d, Pixels(), pixels, count, count);
  }
};

// The running sums of one vector of columns down a run of rows.
struct ColumnSums {
  HWY_INLINE ColumnSums()
      : sums(hn::Zero(hn::Repartition<std::uint64_t, BlockTag>())),
        hits(hn::Zero(BlockTag())),
        squares(hn::Zero(hn::Repartition<std::int32_t, BlockTag>())) {}

  HWY_INLINE void addTwo(BlockVec upper, BlockVec lower, const BandConstants& k) {
    sums = hn::Add(sums, hn::SumsOf8(hn::Add(upper, lower)));
    hits = hn::Add(hits, hn::Add(hn::Min(upper, k.one), hn::Min(lower, k.one)));
    addSquares(upper, k);
    addSquares(lower, k);
  }

  HWY_INLINE void addOne(BlockVec offsets, const BandConstants& k) {
    sums = hn::Add(sums, hn::SumsOf8(offsets));
    hits = hn::Add(hits, hn::Min(offsets, k.one));
    addSquares(offsets, k);
  }

  // Pairs of squares in 16 bits, then pairs of those in 32.
  HWY_INLINE void addSquares(BlockVec offsets, const BandConstants& k) {
    const hn::Repartition<std::int32_t, BlockTag> d32;
    const hn::Repartition<std::int16_t, BlockTag> d16;
    auto unused = hn::Zero(d32);
    squares = hn::ReorderWidenMulAccumulate(
        d32, hn::BitCast(d16, multiplyAddPairs(offsets, offsets)), k.ones16, squares, unused);
  }

  HWY_INLINE void addInto(std::uint64_t* sumsAndCounts, std::uint32_t* squareLanes) const {
    const hn::Repartition<std::uint64_t, BlockTag> d64;
    const hn::Repartition<std::uint32_t, BlockTag> du32;
    const auto both = hn::Add(sums, hn::ShiftLeft<32>(hn::SumsOf8(hits)));
    hn::Store(hn::Add(hn::Load(d64, sumsAndCounts), both), d64, sumsAndCounts);
    hn::Store(hn::Add(hn::Load(du32, squareLanes), hn::BitCast(du32, squares)), du32, squareLanes);
  }

  hn::Vec<hn::Repartition<std::uint64_t, BlockTag>> sums;
  BlockVec hits;
  hn::Vec<hn::Repartition<std::int32_t, BlockTag>> squares;
};

template <class Load>
HWY_INLINE BlockVec offsetsOf(Load pixelsAt, const std::uint8_t* pixels, const BandConstants& k) {
  return hn::SaturatedSub(pixelsAt(BlockTag(), pixels), k.darkest);
}

// Adds `rows` rows (at most kRowsPerColumnRun), `stride` bytes apart, of the
// vector of grey levels at `pixels` into the running lanes of its columns,
// the first of them pixel column `x` of the band.
template <class Load>
HWY_INLINE void addColumnRun(Load pixelsAt, const std::uint8_t* pixels, std::size_t stride,
                             std::uint32_t rows, const BandConstants& k, std::size_t x,
                             BandLanes& lanes) {
  ColumnSums column;
  // Four rows a step: 4% less time than two on SSE4, 10% on AVX2.
  std::uint32_t y = 0;
  for (; y + 4 <= rows; y += 4, pixels += 4 * stride) {
    column.addTwo(offsetsOf(pixelsAt, pixels, k), offsetsOf(pixelsAt, pixels + stride, k), k);
    column.addTwo(offsetsOf(pixelsAt, pixels + 2 * stride, k),
                  offsetsOf(pixelsAt, pixels + 3 * stride, k), k);
  }
  if (y + 2 <= rows) {
    column.addTwo(offsetsOf(pixelsAt, pixels, k), offsetsOf(pixelsAt, pixels + stride, k), k);
    y += 2;
    pixels += 2 * stride;
  }
  if (y < rows) column.addOne(offsetsOf(pixelsAt, pixels, k), k);
  column.addInto(lanes.sumsAndCounts + x / kGroupPixels, lanes.squares + x / 4);
}

// Adds `rows` grey rows (at most kRowsPerColumnRun) of `count` pixels (a
// multiple of 8, at most kBandColumns) into the lanes.
HWY_INLINE void addGreyRunToBandLanes(const std::uint8_t* first, std::size_t stride,
                                      std::uint32_t rows, std::size_t count, const BandConstants& k,
                                      BandLanes& lanes) {
  const BlockTag d;
  const std::size_t step = hn::Lanes(d);
  std::size_t x = 0;
  for (; x + step <= count; x += step) {
    if (x % kCacheLine < step && x + kPrefetchAhead < count) {
      const std::uint8_t* ahead = first + x + kPrefetchAhead;
      for (std::uint32_t y = 0; y < rows; ++y, ahead += stride) hwy::Prefetch(ahead);
    }
    addColumnRun(GreyPixels(), first + x, stride, rows, k, x, lanes);
  }
  if (x < count) {
    addColumnRun(RowEnd<GreyPixels>{count - x}, first + x, stride, rows, k, x, lanes);
  }
}

// Moves the highlight counts of the first `used` pixel columns from their
// bytes into the 64-bit lanes of their groups, and clears the bytes.
inline void foldHits(BandLanes& lanes, std::size_t used) {
  const BlockTag d;
  const hn::Repartition<std::uint64_t, BlockTag> d64;
  for (std::size_t x = 0; x < used; x += hn::Lanes(d)) {
    std::uint64_t* group = lanes.sumsAndCounts + x / kGroupPixels;
    const auto counts = hn::SumsOf8(hn::Load(d, lanes.hits + x));
    hn::Store(hn::Add(hn::Load(d64, group), hn::ShiftLeft<32>(counts)), d64, group);
    hn::Store(hn::Zero(d), d, lanes.hits + x);
  }
}

// Adds the lanes of the `count` columns from `firstColumn` on into the
// counters of their blocks.
inline void foldBandLanes(const BandLanes& lanes, std::size_t firstColumn, std::size_t count,
                          std::uint32_t blockSize, BlockSums* blocks) {
  std::size_t column = firstColumn / blockSize;
  std::size_t blockEnd = (column + 1) * blockSize;
  std::uint64_t sum = 0;
  std::uint64_t hits = 0;
  std::uint64_t squares = 0;
  for (std::size_t g = 0; g < count / kGroupPixels; ++g) {
    const std::uint64_t lane = lanes.sumsAndCounts[g];
    sum += lane & 0xFFFFFFFFU;
    hits += lane >> 32;
    squares += std::uint64_t{lanes.squares[2 * g]} + lanes.squares[2 * g + 1];
    if (firstColumn + (g + 1) * kGroupPixels == blockEnd) {
      addOffsetTotals(sum, hits, squares, blocks[column]);
      sum = hits = squares = 0;
      ++column;
      blockEnd += blockSize;
    }
  }
  // A block that goes on past these columns.
  if (hits != 0) addOffsetTotals(sum, hits, squares, blocks[column]);
}

template <class Pixels>
HWY_INLINE void accumulateBand(const unsigned char* first, std::size_t stride, std::uint32_t rows,
                               std::uint32_t blockColumns, std::uint32_t blockSize,
                               BlockSums* blocks) {
  const std::size_t lanesPerVector = hn::Lanes(BlockTag());
  const std::size_t covered = std::size_t{blockColumns} * blockSize;
  const BandConstants constants;
  BandLanes lanes;
  for (std::size_t start = 0; start < covered; start += kBandColumns) {
    const std::size_t count = covered - start < kBandColumns ? covered - start : kBandColumns;
    const std::size_t used = (count + lanesPerVector - 1) / lanesPerVector * lanesPerVector;
    for (std::uint32_t done = 0; done < rows; done += kRowsPerBandFold) {
      const std::uint32_t band = rows - done < kRowsPerBandFold ? rows - done : kRowsPerBandFold;
      std::memset(lanes.sumsAndCounts, 0, used / kGroupPixels * sizeof(std::uint64_t));
      std::memset(lanes.squares, 0, used / 4 * sizeof(std::uint32_t));
      std::memset(lanes.hits, 0, used);
      const unsigned char* row =
          first + std::size_t{done} * stride + start * Pixels::kBytesPerPixel;
      if constexpr (Pixels::kBytesPerPixel == 1) {
        for (std::uint32_t y = 0; y < band; y += kRowsPerColumnRun) {
          const std::uint32_t run = band - y < kRowsPerColumnRun ? band - y : kRowsPerColumnRun;
          addGreyRunToBandLanes(row + std::size_t{y} * stride, stride, run, count, constants,
                                lanes);
        }
      } else {
        std::uint32_t sinceHitFold = 0;
        for (std::uint32_t y = 0; y < band; ++y, row += stride) {
          addRowToBandLanes<Pixels>(row, count, constants, lanes);
          if (kHitBytesFor<Pixels> && ++sinceHitFold == kRowsPerHitFold) {
            foldHits(lanes, used);
            sinceHitFold = 0;
          }
        }
        if (kHitBytesFor<Pixels>) foldHits(lanes, used);
      }
      foldBandLanes(lanes, start, count, blockSize, blocks);
    }
  }
}

template <class Pixels>
HWY_INLINE void accumulateRows(const unsigned char* first, std::size_t stride, std::uint32_t rows,
                               std::uint32_t blockColumns, std::uint32_t blockSize,
                               BlockSums* blocks) {
  if (blockSize % kGroupPixels == 0) {
    accumulateBand<Pixels>(first, stride, rows, blockColumns, blockSize, blocks);
    return;
  }
  for (std::uint32_t y = 0; y < rows; ++y) {
    accumulateBlockColumns<Pixels>(first + std::size_t{y} * stride, blockColumns, blockSize,
                                   blocks);
  }
}

#else
// ---- the other targets: plain sums ---------------------------------------

// The squares go through 32-bit lanes that are folded into 64 bits before
// they could pass 2^31: a vector adds at most 4 x 255^2 to one of them.
constexpr std::size_t kVectorsPerSquaresFold = 0x7FFFFFFFU / (4U * 255U * 255U);

// Adds the highlight lanes of `grey` to the running sums of one block.
template <class D, class V64, class V32>
HWY_INLINE void addHighlights(D d, hn::Vec<D> grey, V64& sums, V32& squares0, V32& squares1,
                              std::uint64_t& count) {
  const hn::RepartitionToWide<D> d16;
  const hn::Repartition<std::int16_t, D> di16;
  const hn::Repartition<std::int32_t, D> di32;
  const auto highlight = hn::Gt(grey, hn::Set(d, static_cast<std::uint8_t>(kDarkestHighlight - 1)));
  const auto lit = hn::IfThenElseZero(highlight, grey);
  count += hn::CountTrue(d, highlight);
  sums = hn::Add(sums, hn::SumsOf8(lit));
  // Even and odd bytes as 16-bit lanes; the pairwise multiply-add then
  // gives the squares of neighbouring pixels summed in 32 bits.
  const auto wide = hn::BitCast(d16, lit);
  const auto even = hn::BitCast(di16, hn::And(wide, hn::Set(d16, 0x00FF)));
  const auto odd = hn::BitCast(di16, hn::ShiftRight<8>(wide));
  squares0 = hn::ReorderWidenMulAccumulate(di32, even, even, squares0, squares1);
  squares0 = hn::ReorderWidenMulAccumulate(di32, odd, odd, squares0, squares1);
}

template <class D, class Pixels>
HWY_INLINE void accumulateOneBlock(D d, Pixels pixelsAt, const std::uint8_t* pixels,
                                   std::size_t blockSize, std::size_t available, BlockSums& block) {
  const hn::Repartition<std::uint64_t, D> d64;
  const hn::Repartition<std::int32_t, D> di32;
  const std::size_t lanes = hn::Lanes(d);
  constexpr std::size_t kBytes = Pixels::kBytesPerPixel;
  auto sums = hn::Zero(d64);
  auto squares = hn::Zero(d64);
  auto squares0 = hn::Zero(di32);
  auto squares1 = hn::Zero(di32);
  std::uint64_t count = 0;
  std::size_t done = 0;
  std::size_t sinceFold = 0;
  for (; done + lanes <= blockSize; done += lanes) {
    addHighlights(d, pixelsAt(d, pixels + done * kBytes), sums, squares0, squares1, count);
    if (++sinceFold == kVectorsPerSquaresFold) {
      squares = hn::Add(squares, pairsIn64(d, hn::Add(squares0, squares1)));
      squares0 = hn::Zero(di32);
      squares1 = hn::Zero(di32);
      sinceFold = 0;
    }
  }
  if (done < blockSize) {
    addHighlights(
        d, restOfBlock(d, pixelsAt, pixels + done * kBytes, blockSize - done, available - done),
        sums, squares0, squares1, count);
  }
  squares = hn::Add(squares, pairsIn64(d, hn::Add(squares0, squares1)));
  block.sum += hn::GetLane(hn::SumOfLanes(d64, sums));
  block.sumSquares += hn::GetLane(hn::SumOfLanes(d64, squares));
  block.count += count;
}

template <class Pixels>
HWY_INLINE void accumulateBlockColumns(const unsigned char* row, std::uint32_t blockColumns,
                                       std::uint32_t blockSize, BlockSums* blocks) {
  const hn::ScalableTag<std::uint8_t> d;
  const std::size_t covered = std::size_t{blockColumns} * blockSize;
  for (std::size_t column = 0; column < blockColumns; ++column) {
    const std::size_t first = column * blockSize;
    accumulateOneBlock(d, Pixels(), row + first * Pixels::kBytesPerPixel, blockSize,
                       covered - first, blocks[column]);
  }
}

template <class Pixels>
HWY_INLINE void accumulateRows(const unsigned char* first, std::size_t stride, std::uint32_t rows,
                               std::uint32_t blockColumns, std::uint32_t blockSize,
                               BlockSums* blocks) {
  for (std::uint32_t y = 0; y < rows; ++y) {
    accumulateBlockColumns<Pixels>(first + std::size_t{y} * stride, blockColumns, blockSize,
                                   blocks);
  }
}
#endif

// Depth 8: reads blockColumns x blockSize bytes of each row.
inline void accumulateGreyRows(const unsigned char* first, std::size_t stride, std::uint32_t rows,
                               std::uint32_t blockColumns, std::uint32_t blockSize,
                               BlockSums* blocks) {
  accumulateRows<GreyPixels>(first, stride, rows, blockColumns, blockSize, blocks);
}

// Depth 24: reads blockColumns x blockSize x 3 bytes of each row.
inline void accumulateRgbRows(const unsigned char* first, std::size_t stride, std::uint32_t rows,
                              std::uint32_t blockColumns, std::uint32_t blockSize,
                              BlockSums* blocks) {
  accumulateRows<RgbPixels>(first, stride, rows, blockColumns, blockSize, blocks);
}

}  // namespace HWY_NAMESPACE
}  // namespace kernels
}  // namespace nuv
HWY_AFTER_NAMESPACE();
#endif  // HWY_TARGET != HWY_SCALAR

#endif  // NUV_KERNELS_BLOCK_STATS_INL_H_
