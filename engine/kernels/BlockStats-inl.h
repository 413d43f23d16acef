// The detection row pass for every SIMD target: per block column of a row,
// the sum, the sum of squares and the number of its highlight pixels
// (grey >= 150), added into that column's 64-bit counters.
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

constexpr std::uint8_t kDarkestHighlight = 150;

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

// The squares go through 32-bit lanes that are folded into 64 bits before
// they could pass 2^31: every vector adds at most lanes x 255^2 to them.
template <class D>
HWY_INLINE std::size_t vectorsPerSquaresFold(D d) {
  const std::size_t perVector = hn::Lanes(d) * 255U * 255U;
  const std::size_t vectors = 0x7FFFFFFFU / perVector;
  return vectors == 0 ? 1 : vectors;
}

// Blocks narrower than this have sums and sums of squares below 2^32 in
// each row, which lets one reduction add up both.
constexpr std::size_t kBlocksSharingReduction = 0xFFFFFFFFU / (255U * 255U);

// Adds the highlight lanes of `grey` that `valid` allows to the running
// sums of one block.  `darkest` holds 149 in every lane.
template <class D, class M, class V64, class V32>
HWY_INLINE void addHighlights(D d, hn::Vec<D> grey, hn::Vec<D> darkest, M valid, V64& sums,
                              V32& squares0, V32& squares1, std::uint64_t& count) {
  const hn::RepartitionToWide<D> d16;
  const hn::Repartition<std::int16_t, D> di16;
  const hn::Repartition<std::int32_t, D> di32;
  const auto highlight = hn::And(valid, hn::Gt(grey, darkest));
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

// The 32-bit square lanes added pairwise into 64-bit lanes.
template <class D, class V32>
HWY_INLINE hn::Vec<hn::Repartition<std::uint64_t, D>> squaresIn64(D /* d */, V32 squares0,
                                                                  V32 squares1) {
  const hn::Repartition<std::uint64_t, D> d64;
  const auto both = hn::BitCast(d64, hn::Add(squares0, squares1));
  return hn::Add(hn::And(both, hn::Set(d64, 0xFFFFFFFFU)), hn::ShiftRight<32>(both));
}

// The statistics of one block column of one row, still spread over lanes:
// sums and squares in 64-bit lanes, the count added up.  `blockSize`
// pixels from `pixels`, of which `available` (at least blockSize) may be
// read; a last short vector that would read past them goes through a
// zeroed buffer (zero is no highlight).
template <class D, class Pixels, class V64>
HWY_INLINE void gatherBlock(D d, Pixels pixelsAt, hn::Vec<D> darkest, const std::uint8_t* pixels,
                            std::size_t blockSize, std::size_t available, V64& sums, V64& squares,
                            std::uint64_t& count) {
  const hn::Repartition<std::uint64_t, D> d64;
  const hn::Repartition<std::int32_t, D> di32;
  const std::size_t lanes = hn::Lanes(d);
  const std::size_t foldEvery = vectorsPerSquaresFold(d);
  constexpr std::size_t kBytes = Pixels::kBytesPerPixel;

  sums = hn::Zero(d64);
  squares = hn::Zero(d64);
  count = 0;
  auto squares0 = hn::Zero(di32);
  auto squares1 = hn::Zero(di32);
  const auto all = hn::FirstN(d, lanes);

  std::size_t done = 0;
  std::size_t sinceFold = 0;
  for (; done + lanes <= blockSize; done += lanes) {
    addHighlights(d, pixelsAt(d, pixels + done * kBytes), darkest, all, sums, squares0, squares1,
                  count);
    if (++sinceFold == foldEvery) {
      squares = hn::Add(squares, squaresIn64(d, squares0, squares1));
      squares0 = hn::Zero(di32);
      squares1 = hn::Zero(di32);
      sinceFold = 0;
    }
  }
  const std::size_t rest = blockSize - done;
  if (rest != 0) {
    const auto valid = hn::FirstN(d, rest);
    if (available - done >= lanes) {
      addHighlights(d, pixelsAt(d, pixels + done * kBytes), darkest, valid, sums, squares0,
                    squares1, count);
    } else {
      HWY_ALIGN std::uint8_t buffer[3 * HWY_MAX_BYTES] = {};
      std::memcpy(buffer, pixels + done * kBytes, rest * kBytes);
      addHighlights(d, pixelsAt(d, buffer), darkest, valid, sums, squares0, squares1, count);
    }
  }
  squares = hn::Add(squares, squaresIn64(d, squares0, squares1));
}

// Blocks narrower than this have sums and sums of squares below 2^32 in
// each row, so that one 64-bit lane carries both: the sum in its low half
// and the squares in its high half.
constexpr std::size_t kBlocksSharingLanes = 0xFFFFFFFFU / (255U * 255U);

template <class V64>
HWY_INLINE V64 sharedLanes(V64 sums, V64 squares) {
  return hn::Add(sums, hn::ShiftLeft<32>(squares));
}

inline void addShared(std::uint64_t shared, std::uint64_t count, BlockSums& block) {
  block.sum += shared & 0xFFFFFFFFU;
  block.sumSquares += shared >> 32;
  block.count += count;
}

template <class D, class Pixels>
HWY_INLINE void accumulateBlock(D d, Pixels pixelsAt, hn::Vec<D> darkest,
                                const std::uint8_t* pixels, std::size_t blockSize,
                                std::size_t available, BlockSums& block) {
  const hn::Repartition<std::uint64_t, D> d64;
  hn::Vec<decltype(d64)> sums, squares;
  std::uint64_t count = 0;
  gatherBlock(d, pixelsAt, darkest, pixels, blockSize, available, sums, squares, count);
  if (blockSize < kBlocksSharingLanes) {
    addShared(hn::GetLane(hn::SumOfLanes(d64, sharedLanes(sums, squares))), count, block);
  } else {
    block.sum += hn::GetLane(hn::SumOfLanes(d64, sums));
    block.sumSquares += hn::GetLane(hn::SumOfLanes(d64, squares));
    block.count += count;
  }
}

#if NUV_KERNELS_RGB_BLOCKS
// A lane total per block is the costly part of narrow blocks, so the x86
// targets add up four blocks' lanes at once: after one interleaving step
// every 128-bit block holds partial totals of two blocks side by side.
template <class D, class Pixels>
HWY_INLINE void accumulateFourBlocks(D d, Pixels pixelsAt, hn::Vec<D> darkest,
                                     const std::uint8_t* pixels, std::size_t blockSize,
                                     std::size_t available, BlockSums* blocks) {
  const hn::Repartition<std::uint64_t, D> d64;
  const std::size_t step = blockSize * Pixels::kBytesPerPixel;
  hn::Vec<decltype(d64)> sums, squares;
  std::uint64_t counts[4];
  gatherBlock(d, pixelsAt, darkest, pixels, blockSize, available, sums, squares, counts[0]);
  const auto shared0 = sharedLanes(sums, squares);
  gatherBlock(d, pixelsAt, darkest, pixels + step, blockSize, available - blockSize, sums, squares,
              counts[1]);
  const auto shared1 = sharedLanes(sums, squares);
  gatherBlock(d, pixelsAt, darkest, pixels + 2 * step, blockSize, available - 2 * blockSize, sums,
              squares, counts[2]);
  const auto shared2 = sharedLanes(sums, squares);
  gatherBlock(d, pixelsAt, darkest, pixels + 3 * step, blockSize, available - 3 * blockSize, sums,
              squares, counts[3]);
  const auto shared3 = sharedLanes(sums, squares);

  const auto pair01 = hn::Add(hn::InterleaveLower(d64, shared0, shared1),
                              hn::InterleaveUpper(d64, shared0, shared1));
  const auto pair23 = hn::Add(hn::InterleaveLower(d64, shared2, shared3),
                              hn::InterleaveUpper(d64, shared2, shared3));
  HWY_ALIGN std::uint64_t totals[4];
#if HWY_TARGET == HWY_AVX2
  hn::Store(
      hn::Add(hn::ConcatLowerLower(d64, pair23, pair01), hn::ConcatUpperUpper(d64, pair23, pair01)),
      d64, totals);
#else
  hn::Store(pair01, d64, totals);
  hn::Store(pair23, d64, totals + 2);
#endif
  for (std::size_t i = 0; i < 4; ++i) addShared(totals[i], counts[i], blocks[i]);
}
#endif

template <class Pixels>
HWY_INLINE void accumulateBlockColumns(const unsigned char* row, std::uint32_t blockColumns,
                                       std::uint32_t blockSize, BlockSums* blocks) {
  const hn::ScalableTag<std::uint8_t> d;
  const auto darkest = hn::Set(d, static_cast<std::uint8_t>(kDarkestHighlight - 1));
  const std::size_t covered = std::size_t{blockColumns} * blockSize;
  std::size_t column = 0;
#if NUV_KERNELS_RGB_BLOCKS
  if (blockSize < kBlocksSharingLanes) {
    for (; column + 4 <= blockColumns; column += 4) {
      const std::size_t first = column * blockSize;
      accumulateFourBlocks(d, Pixels(), darkest, row + first * Pixels::kBytesPerPixel, blockSize,
                           covered - first, blocks + column);
    }
  }
#endif
  for (; column < blockColumns; ++column) {
    const std::size_t first = column * blockSize;
    accumulateBlock(d, Pixels(), darkest, row + first * Pixels::kBytesPerPixel, blockSize,
                    covered - first, blocks[column]);
  }
}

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
