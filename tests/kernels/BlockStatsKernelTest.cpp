// The detection row pass of every compiled SIMD target against the scalar
// reference, grey and colour: every block size from 1 to 300 on random
// rows, counters that already hold sums, rows that end on an inaccessible
// page, and blocks wide enough that their sums of squares leave 32 bits.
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
#include "ToneTables.h"
#include "kernels/Kernels.h"

namespace kernels_test {

using nuv_test::GuardedBuffer;
namespace {

using nuv::kernels::AccumulateRowFn;
using nuv::kernels::BlockSums;
using nuv::kernels::ScalarKernels;

enum class Depth { kGrey, kRgb };

// (sum, sum of squares, count) of every block, for comparing and printing.
std::vector<std::array<std::uint64_t, 3>> triples(const std::vector<BlockSums>& blocks) {
  std::vector<std::array<std::uint64_t, 3>> out;
  for (const BlockSums& b : blocks) out.push_back({b.sum, b.sumSquares, b.count});
  return out;
}

class BlockStatsKernelTest : public ::testing::TestWithParam<std::tuple<KernelTarget, Depth>> {
 protected:
  Depth depth() const { return std::get<1>(GetParam()); }
  std::size_t pixelBytes() const { return depth() == Depth::kGrey ? 1 : 3; }

  AccumulateRowFn kernel() const {
    const nuv::kernels::KernelSet& set = *std::get<0>(GetParam()).kernels;
    return depth() == Depth::kGrey ? set.accumulateGrey : set.accumulateRgb;
  }
  AccumulateRowFn reference() const {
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
    GuardedBuffer guarded(row.size());
    guarded.assign(row);
    std::uniform_int_distribution<std::uint64_t> start(0, 1U << 30);
    std::vector<BlockSums> want(blockColumns);
    for (BlockSums& b : want) b = {start(random), start(random), start(random)};
    std::vector<BlockSums> got = want;
    reference()(row.data(), blockColumns, blockSize, want.data());
    kernel()(guarded.data(), blockColumns, blockSize, got.data());
    ASSERT_EQ(triples(got), triples(want)) << blockColumns << " blocks of " << blockSize;
  }
};

TEST_P(BlockStatsKernelTest, EveryBlockSizeUpTo300MatchesTheReference) {
  std::mt19937 random(11);
  for (std::uint32_t blockSize = 1; blockSize <= 300; ++blockSize) {
    // Enough columns for the runs of four blocks and a few left over.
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
TEST_P(BlockStatsKernelTest, VeryWideBlocksKeepEverySquare) {
  std::mt19937 random(14);
  for (const std::uint32_t blockSize : {66051U, 66052U, 70001U, 600001U}) {
    const std::vector<std::uint8_t> white(std::size_t{blockSize} * pixelBytes(), 255);
    expectLikeReference(white, 1, blockSize, random);
  }
  for (const std::uint32_t blockSize : {66052U, 70001U}) {
    expectLikeReference(pageBytes(std::size_t{5} * blockSize * pixelBytes(), random), 5, blockSize,
                        random);
  }
}

std::vector<std::tuple<KernelTarget, Depth>> targetsAndDepths() {
  std::vector<std::tuple<KernelTarget, Depth>> params;
  for (const KernelTarget& target : RunnableKernelTargets()) {
    params.emplace_back(target, Depth::kGrey);
    params.emplace_back(target, Depth::kRgb);
  }
  return params;
}

std::string paramName(const ::testing::TestParamInfo<std::tuple<KernelTarget, Depth>>& info) {
  return TestNameOf(std::get<0>(info.param)) +
         (std::get<1>(info.param) == Depth::kGrey ? "_grey" : "_rgb");
}

INSTANTIATE_TEST_SUITE_P(Targets, BlockStatsKernelTest, ::testing::ValuesIn(targetsAndDepths()),
                         paramName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BlockStatsKernelTest);

}  // namespace
}  // namespace kernels_test
