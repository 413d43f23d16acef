// The detection row pass for every SIMD target: per block column of a row,
// the sum, the sum of squares and the number of its highlight pixels
// (grey >= 150), added into that column's 64-bit counters.
//
// With the default block of 32 pixels a block is one or two vectors, so
// the fixed cost of each block (adding its lanes up and into its counters)
// weighs as much as the pixels.  The x86 targets up to 256 bits therefore
// count offsets u = grey - 149 (0 for pixels below 150): sums, counts and
// squares of u come from three multiply-add and sum-of-differences
// instructions, fit together into one 64-bit lane per block, and four
// blocks are added up at once.  The other targets add up plain sums.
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
};

// Luminance of `lanes` consecutive colour pixels.
struct RgbPixels {
  static constexpr std::size_t kBytesPerPixel = 3;
#if NUV_KERNELS_RGB_BLOCKS
  template <class D>
  HWY_INLINE hn::Vec<D> operator()(D /* d */, const std::uint8_t* pixels) const {
    BlockVec a, b, c;
    loadPixelGroups(pixels, a, b, c);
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

// Grey levels of the `rest` pixels of a block that do not fill a vector,
// the lanes behind them 0 (no highlight).  When a whole vector from
// `pixels` would read past the `available` pixels, the rest goes through a
// zeroed buffer.
template <class D, class Pixels>
HWY_INLINE hn::Vec<D> restOfBlock(D d, Pixels pixelsAt, const std::uint8_t* pixels,
                                  std::size_t rest, std::size_t available) {
  if (available >= hn::Lanes(d)) {
    return hn::IfThenElseZero(hn::FirstN(d, rest), pixelsAt(d, pixels));
  }
  HWY_ALIGN std::uint8_t buffer[3 * HWY_MAX_BYTES] = {};
  std::memcpy(buffer, pixels, rest * Pixels::kBytesPerPixel);
  return pixelsAt(d, buffer);
}

// The 32-bit lanes added pairwise into 64-bit lanes.
template <class D, class V32>
HWY_INLINE hn::Vec<hn::Repartition<std::uint64_t, D>> pairsIn64(D /* d */, V32 lanes32) {
  const hn::Repartition<std::uint64_t, D> d64;
  const auto both = hn::BitCast(d64, lanes32);
  return hn::Add(hn::And(both, hn::Set(d64, 0xFFFFFFFFU)), hn::ShiftRight<32>(both));
}

#if NUV_KERNELS_RGB_BLOCKS
// ---- x86 up to 256 bits: offsets from 149 --------------------------------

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

// The packed lanes of one vector of grey levels on its own: blocks of whole
// vectors add these up, with nothing to set up or take apart per block.
HWY_INLINE hn::Vec<hn::Repartition<std::uint64_t, BlockTag>> packedOffsets(BlockVec grey,
                                                                           BlockVec darkest,
                                                                           BlockVec one) {
  const BlockTag d;
  const hn::Repartition<std::int16_t, BlockTag> d16;
  const hn::Repartition<std::int32_t, BlockTag> d32;
  const BlockVec offsets = hn::SaturatedSub(grey, darkest);
  const auto pairs = hn::BitCast(d16, multiplyAddPairs(offsets, offsets));
  auto unused = hn::Zero(d32);
  const auto squares =
      hn::ReorderWidenMulAccumulate(d32, pairs, hn::Set(d16, 1), hn::Zero(d32), unused);
  const auto sums = hn::SumsOf8(offsets);
  const auto counts = hn::SumsOf8(hn::Min(offsets, one));
  return hn::Add(hn::Add(sums, hn::ShiftLeft<kCountField>(counts)),
                 hn::ShiftLeft<kSquaresField>(pairsIn64(d, squares)));
}

template <class Pixels>
HWY_INLINE hn::Vec<hn::Repartition<std::uint64_t, BlockTag>> packedWholeVectors(
    Pixels pixelsAt, const std::uint8_t* pixels, std::size_t vectors, BlockVec darkest,
    BlockVec one) {
  const BlockTag d;
  const std::size_t step = hn::Lanes(d) * Pixels::kBytesPerPixel;
  auto total = packedOffsets(pixelsAt(d, pixels), darkest, one);
  for (std::size_t v = 1; v < vectors; ++v) {
    total = hn::Add(total, packedOffsets(pixelsAt(d, pixels + v * step), darkest, one));
  }
  return total;
}

using Vec64 = hn::Vec<hn::Repartition<std::uint64_t, BlockTag>>;

// The counters of blocks[0 .. 2 x lanes64 - 1] as 64-bit lanes, in memory
// order: sum, squares, count of the first block, then of the next.
static_assert(sizeof(BlockSums) == 3 * sizeof(std::uint64_t), "BlockSums has no padding");
inline std::uint64_t* countersOf(BlockSums* blocks) {
  return reinterpret_cast<std::uint64_t*>(blocks);
}

// Packed totals of blocks (one per lane) turned into their sums, squares
// and counts, with v = u + 149 for every highlight pixel.
HWY_INLINE void unpackTotals(Vec64 totals, Vec64& sums, Vec64& squares, Vec64& counts) {
  const hn::Repartition<std::uint64_t, BlockTag> d64;
  const hn::Repartition<std::uint32_t, BlockTag> d32;
  constexpr std::uint32_t kShift = kDarkestHighlight - 1;
  const auto field = hn::Set(d64, (std::uint64_t{1} << kCountField) - 1);
  const auto offsetSums = hn::And(totals, field);
  counts = hn::And(hn::ShiftRight<kCountField>(totals), field);
  // Every field is below 2^32, so the even 32-bit multiply takes it whole.
  const auto times = [&](Vec64 v, std::uint32_t factor) HWY_ATTR {
    return hn::MulEven(hn::BitCast(d32, v), hn::Set(d32, factor));
  };
  sums = hn::Add(offsetSums, times(counts, kShift));
  squares = hn::Add(hn::Add(hn::ShiftRight<kSquaresField>(totals), times(offsetSums, 2 * kShift)),
                    times(counts, kShift * kShift));
}

HWY_INLINE void addToCounters(Vec64 addend, std::uint64_t* counters) {
  const hn::Repartition<std::uint64_t, BlockTag> d64;
  hn::StoreU(hn::Add(hn::LoadU(d64, counters), addend), d64, counters);
}

// Adds the four blocks' packed lanes up together (one interleaving step
// leaves the partial totals of two blocks side by side in every 128-bit
// block), unpacks them and adds them to the four blocks' counters, all in
// vectors: per block the work left in scalar code is what costs most.
HWY_INLINE void addFourPacked(Vec64 p0, Vec64 p1, Vec64 p2, Vec64 p3, BlockSums* blocks) {
  const hn::Repartition<std::uint64_t, BlockTag> d64;
  const auto p01 = hn::Add(hn::InterleaveLower(d64, p0, p1), hn::InterleaveUpper(d64, p0, p1));
  const auto p23 = hn::Add(hn::InterleaveLower(d64, p2, p3), hn::InterleaveUpper(d64, p2, p3));
  std::uint64_t* counters = countersOf(blocks);
#if HWY_TARGET == HWY_AVX2
  Vec64 sums, squares, counts;
  unpackTotals(hn::Add(hn::ConcatLowerLower(d64, p23, p01), hn::ConcatUpperUpper(d64, p23, p01)),
               sums, squares, counts);
  // Lane i holds block i; memory wants s0 q0 c0 s1 | q1 c1 s2 q2 | c2 s3 q3 c3.
  alignas(32) static constexpr std::int64_t kSumsOrder[4] = {0, 3, 2, 1};
  alignas(32) static constexpr std::int64_t kCountsOrder[4] = {2, 1, 0, 3};
  const auto s = hn::TableLookupLanes(sums, hn::SetTableIndices(d64, kSumsOrder));
  const auto q = hn::Shuffle01(squares);
  const auto c = hn::TableLookupLanes(counts, hn::SetTableIndices(d64, kCountsOrder));
  alignas(32) static constexpr std::uint64_t kFirst[4] = {~0ULL, 0, 0, ~0ULL};
  alignas(32) static constexpr std::uint64_t kSecond[4] = {0, ~0ULL, 0, 0};
  const auto first = hn::MaskFromVec(hn::Load(d64, kFirst));    // s q c s
  const auto second = hn::MaskFromVec(hn::Load(d64, kSecond));  // q c s q
  addToCounters(hn::IfThenElse(first, s, hn::IfThenElse(second, q, c)), counters);
  addToCounters(hn::IfThenElse(first, q, hn::IfThenElse(second, c, s)), counters + 4);
  addToCounters(hn::IfThenElse(first, c, hn::IfThenElse(second, s, q)), counters + 8);
#else
  for (const Vec64& pair : {p01, p23}) {
    Vec64 sums, squares, counts;
    unpackTotals(pair, sums, squares, counts);
    addToCounters(hn::InterleaveLower(d64, sums, squares), counters);
    addToCounters(hn::ConcatUpperLower(d64, sums, counts), counters + 2);
    addToCounters(hn::InterleaveUpper(d64, squares, counts), counters + 4);
    counters += 6;
  }
#endif
}

// Blocks of whole vectors, small enough to pack (the default 32 pixels).
template <class Pixels>
HWY_INLINE void accumulateWholeVectorBlocks(const unsigned char* row, std::uint32_t blockColumns,
                                            std::uint32_t blockSize, BlockSums* blocks) {
  const BlockTag d;
  const hn::Repartition<std::uint64_t, BlockTag> d64;
  const BlockVec darkest = hn::Set(d, kDarkestHighlight - 1);
  const BlockVec one = hn::Set(d, 1);
  const std::size_t vectors = blockSize / hn::Lanes(d);
  const std::size_t step = std::size_t{blockSize} * Pixels::kBytesPerPixel;
  std::size_t column = 0;
  for (; column + 4 <= blockColumns; column += 4) {
    const std::uint8_t* first = row + column * step;
    addFourPacked(packedWholeVectors(Pixels(), first, vectors, darkest, one),
                  packedWholeVectors(Pixels(), first + step, vectors, darkest, one),
                  packedWholeVectors(Pixels(), first + 2 * step, vectors, darkest, one),
                  packedWholeVectors(Pixels(), first + 3 * step, vectors, darkest, one),
                  blocks + column);
  }
  for (; column < blockColumns; ++column) {
    const auto total = packedWholeVectors(Pixels(), row + column * step, vectors, darkest, one);
    addPackedTotals(hn::GetLane(hn::SumOfLanes(d64, total)), blocks[column]);
  }
}

template <class Pixels>
HWY_INLINE void accumulateBlockColumns(const unsigned char* row, std::uint32_t blockColumns,
                                       std::uint32_t blockSize, BlockSums* blocks) {
  const BlockTag d;
  if (blockSize % hn::Lanes(d) == 0 && blockSize <= kWidestPackedBlock) {
    accumulateWholeVectorBlocks<Pixels>(row, blockColumns, blockSize, blocks);
    return;
  }
  constexpr std::size_t kBytes = Pixels::kBytesPerPixel;
  const std::size_t covered = std::size_t{blockColumns} * blockSize;
  for (std::size_t column = 0; column < blockColumns; ++column) {
    const std::size_t first = column * blockSize;
    accumulateOneBlock(Pixels(), row + first * kBytes, blockSize, covered - first, blocks[column]);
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
#endif

// Depth 8: reads blockColumns x blockSize bytes.
inline void accumulateGreyRow(const unsigned char* row, std::uint32_t blockColumns,
                              std::uint32_t blockSize, BlockSums* blocks) {
  accumulateBlockColumns<GreyPixels>(row, blockColumns, blockSize, blocks);
}

// Depth 24: reads blockColumns x blockSize x 3 bytes.
inline void accumulateRgbRow(const unsigned char* row, std::uint32_t blockColumns,
                             std::uint32_t blockSize, BlockSums* blocks) {
  accumulateBlockColumns<RgbPixels>(row, blockColumns, blockSize, blocks);
}

}  // namespace HWY_NAMESPACE
}  // namespace kernels
}  // namespace nuv
HWY_AFTER_NAMESPACE();
#endif  // HWY_TARGET != HWY_SCALAR

#endif  // NUV_KERNELS_BLOCK_STATS_INL_H_
