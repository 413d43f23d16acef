// The detection pass of every compiled SIMD target against the scalar
// reference, grey and colour: every block size from 1 to 300 on random
// rows, counters that already hold sums, rows that end on an inaccessible
// page, bands of rows with bytes between them that must not count, bands
// long and wide enough to fill every running lane, and blocks wide enough
// that their sums of squares leave 32 bits.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "GuardedBuffer.h"
#include "KernelTargets.h"
#include "TargetsAndDepths.h"
#include "ToneTables.h"
#include "kernels/Kernels.h"

namespace kernels_test {

using nuv_test::GuardedBuffer;
namespace {

using nuv::kernels::AccumulateRowsFn;
using nuv::kernels::BlockSums;
using nuv::kernels::ScalarKernels;

// (sum, sum of squares, count) of every block, for comparing and printing.
std::vector<std::array<std::uint64_t, 3>> triples(const std::vector<BlockSums>& blocks) {
  std::vector<std::array<std::uint64_t, 3>> out;
  for (const BlockSums& b : blocks) out.push_back({b.sum, b.sumSquares, b.count});
  return out;
}

class BlockStatsKernelTest : public ::testing::TestWithParam<TargetAndDepth> {
 protected:
  Depth depth() const { return std::get<1>(GetParam()); }
  std::size_t pixelBytes() const { return depth() == Depth::kGrey ? 1 : 3; }

  AccumulateRowsFn kernel() const {
    const nuv::kernels::KernelSet& set = *std::get<0>(GetParam()).kernels;
    return depth() == Depth::kGrey ? set.accumulateGrey : set.accumulateRgb;
  }
  AccumulateRowsFn reference() const {
    return depth() == Depth::kGrey ? ScalarKernels().accumulateGrey : ScalarKernels().accumulateRgb;
  }

  // Page-like bytes: mostly light tones around the highlight threshold of
  // 150, so that blocks mix pixels that count with pixels that do not,
  // and some dark ones.
  std::vector<std::uint8_t> pageBytes(std::size_t count, std::mt19937& random) const {
    std::uniform_int_distribution<int> light(140, 255);
    std::uniform_int_distribution<int> any(0, 255);
    std::bernoulli_distribution dark(0.2);
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& b : bytes)
      b = static_cast<std::uint8_t>(dark(random) ? any(random) : light(random));
    return bytes;
  }

  // The row is exactly blockColumns x blockSize pixels and ends on a guard
  // page; the counters start from arbitrary sums.
  void expectLikeReference(const std::vector<std::uint8_t>& row, std::uint32_t blockColumns,
                           std::uint32_t blockSize, std::mt19937& random) const {
    expectBandLikeReference(row, row.size(), 1, blockColumns, blockSize, random);
  }

  // `rows` rows `stride` bytes apart in `band`, the last one ending on a
  // guard page; whatever lies between the rows' blocks must not count.
  void expectBandLikeReference(const std::vector<std::uint8_t>& band, std::size_t stride,
                               std::uint32_t rows, std::uint32_t blockColumns,
                               std::uint32_t blockSize, std::mt19937& random) const {
    GuardedBuffer guarded(band.size());
    guarded.assign(band);
    std::uniform_int_distribution<std::uint64_t> start(0, 1U << 30);
    std::vector<BlockSums> want(blockColumns);
    for (BlockSums& b : want) b = {start(random), start(random), start(random)};
    std::vector<BlockSums> got = want;
    reference()(band.data(), stride, rows, blockColumns, blockSize, want.data());
    kernel()(guarded.data(), stride, rows, blockColumns, blockSize, got.data());
    ASSERT_EQ(triples(got), triples(want))
        << rows << " rows of " << blockColumns << " blocks of " << blockSize;
  }

  // A band whose rows are `padding` bytes longer than their blocks, the
  // extra bytes white so that reading them would show; the last row ends
  // with its blocks.
  std::vector<std::uint8_t> paddedBand(std::uint32_t rows, std::size_t rowBytes,
                                       std::size_t padding, std::mt19937& random) const {
    std::vector<std::uint8_t> band;
    for (std::uint32_t y = 0; y < rows; ++y) {
      const std::vector<std::uint8_t> row = pageBytes(rowBytes, random);
      band.insert(band.end(), row.begin(), row.end());
      if (y + 1 < rows) band.insert(band.end(), padding, 255);
    }
    return band;
  }
};

TEST_P(BlockStatsKernelTest, EveryBlockSizeUpTo300MatchesTheReference) {
  std::mt19937 random(11);
  for (std::uint32_t blockSize = 1; blockSize <= 300; ++blockSize) {
    // Several columns, and an odd number of them now and then.
    const std::uint32_t blockColumns = 1 + (blockSize * 7) % 11;
    expectLikeReference(pageBytes(std::size_t{blockColumns} * blockSize * pixelBytes(), random),
                        blockColumns, blockSize, random);
    expectLikeReference(RandomBytes(std::size_t{blockColumns} * blockSize * pixelBytes(), random),
                        blockColumns, blockSize, random);
  }
}

TEST_P(BlockStatsKernelTest, AnA4RowMatchesTheReference) {
  std::mt19937 random(12);
  for (const std::uint32_t blockSize : {23U, 24U, 32U, 64U, 100U}) {
    const std::uint32_t blockColumns = 4960 / blockSize;
    expectLikeReference(pageBytes(std::size_t{blockColumns} * blockSize * pixelBytes(), random),
                        blockColumns, blockSize, random);
  }
}

// Edge levels on their own: 149 never counts, 150 always does, and 255
// gives the largest squares.
TEST_P(BlockStatsKernelTest, ThresholdAndTopLevelsMatchTheReference) {
  std::mt19937 random(13);
  for (const int level : {0, 149, 150, 255}) {
    for (const std::uint32_t blockSize : {1U, 15U, 16U, 17U, 32U, 33U, 64U}) {
      const std::vector<std::uint8_t> row(std::size_t{5} * blockSize * pixelBytes(),
                                          static_cast<std::uint8_t>(level));
      expectLikeReference(row, 5, blockSize, random);
    }
  }
}

// From 66052 pixels of 255 on, a block row's squares pass 2^32 and need a
// 64-bit lane of their own; from about 528000, even one 32-bit lane of the
// running squares would wrap if it were not folded into 64 bits in time.
// Blocks of whole groups of 8 pixels and of odd sizes take different paths.
TEST_P(BlockStatsKernelTest, VeryWideBlocksKeepEverySquare) {
  std::mt19937 random(14);
  for (const std::uint32_t blockSize : {66051U, 66052U, 66056U, 70001U, 600001U, 600008U}) {
    const std::vector<std::uint8_t> white(std::size_t{blockSize} * pixelBytes(), 255);
    expectLikeReference(white, 1, blockSize, random);
  }
  for (const std::uint32_t blockSize : {66052U, 66056U, 70001U}) {
    expectLikeReference(pageBytes(std::size_t{5} * blockSize * pixelBytes(), random), 5, blockSize,
                        random);
  }
}

// Bands of rows as the detection passes them, blocks of whole groups of 8
// pixels and others, with padded rows: one block row of an A4 page, rows
// wider than the running lanes hold at once with blocks across that edge,
// and rows narrower than one vector.
TEST_P(BlockStatsKernelTest, BandsOfRowsMatchTheReference) {
  std::mt19937 random(15);
  struct Band {
    std::uint32_t rows, blockColumns, blockSize;
    std::size_t padding;
  };
  for (const Band& b :
       {Band{32, 155, 32, 0}, Band{32, 155, 32, 29}, Band{24, 206, 24, 3}, Band{40, 270, 40, 17},
        Band{17, 612, 17, 5}, Band{3, 1, 8, 1}, Band{8, 2, 8, 64}, Band{64, 1, 64, 0},
        Band{5, 3, 3000, 7}, Band{2, 1, 24000, 0}, Band{2, 2, 8200, 11}}) {
    const std::size_t rowBytes = std::size_t{b.blockColumns} * b.blockSize * pixelBytes();
    expectBandLikeReference(paddedBand(b.rows, rowBytes, b.padding, random), rowBytes + b.padding,
                            b.rows, b.blockColumns, b.blockSize, random);
  }
}

// Bands of a few hundred rows around the 255 that a byte of highlight
// counts holds, odd and even, with rows of several vectors that end inside
// one: levels at the threshold and at the top, where every pixel counts,
// and page-like ones.
TEST_P(BlockStatsKernelTest, HundredsOfRowsMatchTheReference) {
  std::mt19937 random(17);
  struct Band {
    std::uint32_t rows, blockColumns, blockSize;
  };
  for (const Band& b :
       {Band{254, 3, 40}, Band{255, 9, 16}, Band{256, 3, 40}, Band{509, 2, 64}, Band{600, 3, 40}}) {
    const std::size_t rowBytes = std::size_t{b.blockColumns} * b.blockSize * pixelBytes();
    for (const int level : {149, 150, 151, 255}) {
      const std::vector<std::uint8_t> band(b.rows * rowBytes, static_cast<std::uint8_t>(level));
      expectBandLikeReference(band, rowBytes, b.rows, b.blockColumns, b.blockSize, random);
    }
    expectBandLikeReference(paddedBand(b.rows, rowBytes, 13, random), rowBytes + 13, b.rows,
                            b.blockColumns, b.blockSize, random);
  }
}

// A band long enough that 4 white pixels' squares, 4 x 106^2 per row,
// would wrap a 32-bit lane of running squares if they were not folded
// into the counters in time (after about 47800 rows), and that a count of
// highlights held in a byte would wrap after 255 rows; blocks narrower
// than a vector and wider.
TEST_P(BlockStatsKernelTest, LongBandsKeepEverySquare) {
  std::mt19937 random(16);
  for (const std::uint32_t blockSize : {8U, 9U, 64U}) {
    const std::uint32_t rows = 100000;
    const std::size_t rowBytes = std::size_t{blockSize} * pixelBytes();
    const std::vector<std::uint8_t> white(rows * rowBytes, 255);
    expectBandLikeReference(white, rowBytes, rows, 1, blockSize, random);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, BlockStatsKernelTest,
                         ::testing::ValuesIn(RunnableTargetsAndDepths()), TargetAndDepthName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BlockStatsKernelTest);

}  // namespace
}  // namespace kernels_test
