// The local-whitening kernels of every compiled SIMD target against the
// scalar reference, byte for byte, grey and colour: the per-column
// statistics of the paper map over rows a stride apart, and the per-pixel lift and tone lookup with
// gains anywhere in 1..4 (the ends included), every weight from the upper
// to the lower map row, every tone level, engine and arbitrary tables,
// every short width, rows ending on an inaccessible page, in place, and
// several rows with fill bytes between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

using nuv::kernels::ScalarKernels;

constexpr std::uint16_t kUnity = 256;
constexpr std::uint16_t kLargest = 1024;

std::vector<std::uint16_t> randomGains(std::size_t count, std::mt19937& random) {
  std::uniform_int_distribution<int> gain(kUnity, kLargest);
  std::vector<std::uint16_t> gains(count);
  for (std::uint16_t& g : gains) g = static_cast<std::uint16_t>(gain(random));
  // The ends of the range, and both orders of the largest difference.
  for (std::size_t i = 0; i < count && i < 4; ++i) gains[i] = (i % 2 == 0) ? kUnity : kLargest;
  return gains;
}

class LocalKernelTest : public ::testing::TestWithParam<TargetAndDepth> {
 protected:
  Depth depth() const { return std::get<1>(GetParam()); }
  std::size_t pixelBytes() const { return depth() == Depth::kGrey ? 1 : 3; }
  const nuv::kernels::KernelSet& set() const { return *std::get<0>(GetParam()).kernels; }

  nuv::kernels::ColumnStatsFn columnStats(const nuv::kernels::KernelSet& kernels) const {
    return depth() == Depth::kGrey ? kernels.columnStatsGrey : kernels.columnStatsRgb;
  }
  nuv::kernels::ApplyLocalRowsFn applyLocal(const nuv::kernels::KernelSet& kernels) const {
    return depth() == Depth::kGrey ? kernels.applyLocalGreyRows : kernels.applyLocalRgbRows;
  }

  // Every grey level (as grey or neutral colour pixels), then random bytes.
  std::vector<std::uint8_t> pixels(std::uint32_t width, std::mt19937& random) const {
    std::vector<std::uint8_t> row = RandomBytes(width * pixelBytes(), random);
    for (std::uint32_t x = 0; x < width && x < 256; ++x) {
      for (std::size_t c = 0; c < pixelBytes(); ++c) {
        row[x * pixelBytes() + c] = static_cast<std::uint8_t>(x);
      }
    }
    return row;
  }

  // The statistics of `rows` rows a stride apart (the rows' fill bytes and
  // the rows between them random, the last row ending on a guard page),
  // written over arbitrary bytes, with the kernel under test and with the
  // reference.
  void expectStatisticsLikeReference(std::uint32_t width, std::uint32_t rows, std::size_t rowStep,
                                     std::mt19937& random) const {
    const std::size_t rowBytes = width * pixelBytes();
    std::vector<std::uint8_t> page = RandomBytes((rows - 1) * rowStep + rowBytes, random);
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::vector<std::uint8_t> row = pixels(width, random);
      std::copy(row.begin(), row.end(), page.begin() + static_cast<std::ptrdiff_t>(r * rowStep));
    }
    GuardedBuffer guarded(page.size());
    guarded.assign(page);
    std::vector<std::uint8_t> low = RandomBytes(width, random);
    std::vector<std::uint8_t> high = RandomBytes(width, random);
    std::vector<std::uint16_t> sum(width, 0xBEEF);
    std::vector<std::uint8_t> wantLow(width);
    std::vector<std::uint8_t> wantHigh(width);
    std::vector<std::uint16_t> wantSum(width);
    columnStats(set())(guarded.data(), rowStep, rows, width, low.data(), high.data(), sum.data());
    columnStats(ScalarKernels())(page.data(), rowStep, rows, width, wantLow.data(), wantHigh.data(),
                                 wantSum.data());
    ASSERT_EQ(low, wantLow) << width << " pixels, " << rows << " rows";
    ASSERT_EQ(high, wantHigh) << width << " pixels, " << rows << " rows";
    ASSERT_EQ(sum, wantSum) << width << " pixels, " << rows << " rows";
  }

  // One row, out of place and in place, ending on a guard page.
  void expectRowLikeReference(const ToneTable& table, std::uint32_t width, std::uint16_t weight,
                              std::mt19937& random) const {
    const std::vector<std::uint16_t> above = randomGains(width, random);
    const std::vector<std::uint16_t> below = randomGains(width, random);
    const std::vector<std::uint8_t> row = pixels(width, random);
    std::vector<std::uint8_t> want(row.size());
    applyLocal(ScalarKernels())(table.data(), above.data(), below.data(), &weight, 1, row.data(),
                                want.data(), width, 0);
    GuardedBuffer src(row.size());
    GuardedBuffer dst(row.size());
    src.assign(row);
    applyLocal(set())(table.data(), above.data(), below.data(), &weight, 1, src.data(), dst.data(),
                      width, 0);
    ASSERT_EQ(dst.bytes(), want) << "out of place, " << width << " pixels, weight " << weight;
    ASSERT_EQ(src.bytes(), row) << "source written";
    applyLocal(set())(table.data(), above.data(), below.data(), &weight, 1, src.data(), src.data(),
                      width, 0);
    ASSERT_EQ(src.bytes(), want) << "in place, " << width << " pixels, weight " << weight;
  }
};

TEST_P(LocalKernelTest, ColumnStatisticsMatchTheReference) {
  std::mt19937 random(11);
  for (std::uint32_t width = 1; width <= 200; ++width) {
    expectStatisticsLikeReference(width, 1 + width % 9, width * pixelBytes() + width % 5, random);
  }
  // The paper map folds at most 256 rows into one sum: 16 bits are enough.
  expectStatisticsLikeReference(2480, 256, 2480 * pixelBytes(), random);
  // Every other row of a padded page, as the map samples one at 600 dpi.
  expectStatisticsLikeReference(4961, 8, 2 * (4961 * pixelBytes() + 3), random);
}

// Whatever the samples, the sums of 256 rows of white fit 16 bits.
TEST_P(LocalKernelTest, TheLargestSumsStayExact) {
  const std::uint32_t width = 97;
  const std::vector<std::uint8_t> white(256 * width * pixelBytes(), 255);
  std::vector<std::uint8_t> low(width);
  std::vector<std::uint8_t> high(width);
  std::vector<std::uint16_t> sum(width);
  columnStats(set())(white.data(), width * pixelBytes(), 256, width, low.data(), high.data(),
                     sum.data());
  EXPECT_EQ(sum, std::vector<std::uint16_t>(width, 256 * 255));
  EXPECT_EQ(low, std::vector<std::uint8_t>(width, 255));
  EXPECT_EQ(high, std::vector<std::uint8_t>(width, 255));
}

// The fold of column statistics into cells: every cell geometry of the
// map's resolutions and odd ones (partial cells, spans of several vectors
// and beyond them), over columns that end on guard pages right after the
// last column a cell takes, with sums that add up to the largest 16 bits
// hold.  The fold reads no pixels: it does not depend on the depth.
class CellFoldTest : public ::testing::TestWithParam<KernelTarget> {};

TEST_P(CellFoldTest, MatchesTheReference) {
  const nuv::kernels::KernelSet& set = *GetParam().kernels;
  struct Geometry {
    std::uint32_t side, step, columnsPerCell;
  };
  const Geometry geometries[] = {{4, 1, 4},  {5, 1, 5},   {8, 1, 8},   {11, 1, 11}, {15, 1, 15},
                                 {16, 2, 8}, {17, 2, 9},  {23, 2, 12}, {24, 3, 8},  {32, 4, 8},
                                 {16, 2, 3}, {16, 1, 16}, {64, 4, 16}, {33, 1, 33}, {80, 10, 8},
                                 {1, 1, 1},  {3, 2, 2}};
  std::mt19937 random(16);
  for (const Geometry& g : geometries) {
    for (const std::uint32_t cells : {1U, 2U, 7U, 160U}) {
      const std::uint32_t lastTaken = (cells - 1) * g.side + (g.columnsPerCell - 1) * g.step;
      for (const std::uint32_t extra : {0U, 1U, 15U, 40U}) {
        const std::uint32_t width = lastTaken + 1 + extra;
        GuardedBuffer low(width);
        GuardedBuffer high(width);
        GuardedBuffer sums(std::size_t{width} * 2);
        low.assign(RandomBytes(width, random));
        high.assign(RandomBytes(width, random));
        // Each column's sum below 2^16 / columnsPerCell, and one cell at
        // exactly the largest sum.
        std::vector<std::uint16_t> columnSums(width);
        const std::uint32_t largest = 65535 / g.columnsPerCell;
        for (std::uint16_t& v : columnSums)
          v = static_cast<std::uint16_t>(random() % (largest + 1));
        for (std::uint32_t k = 0; k < g.columnsPerCell; ++k) {
          columnSums[k * g.step] = static_cast<std::uint16_t>(
              k == 0 ? 65535 - (g.columnsPerCell - 1) * largest : largest);
        }
        std::vector<std::uint8_t> sumBytes(columnSums.size() * 2);
        std::memcpy(sumBytes.data(), columnSums.data(), sumBytes.size());
        sums.assign(sumBytes);
        const auto* colSum = reinterpret_cast<const std::uint16_t*>(sums.data());
        std::vector<std::uint8_t> cellLow(cells, 0x5A);
        std::vector<std::uint8_t> cellHigh(cells, 0x5A);
        std::vector<std::uint16_t> cellSum(cells, 0x5A5A);
        std::vector<std::uint8_t> wantLow(cells);
        std::vector<std::uint8_t> wantHigh(cells);
        std::vector<std::uint16_t> wantSum(cells);
        set.foldCells(low.data(), high.data(), colSum, width, cells, g.side, g.step,
                      g.columnsPerCell, cellLow.data(), cellHigh.data(), cellSum.data());
        ScalarKernels().foldCells(low.data(), high.data(), colSum, width, cells, g.side, g.step,
                                  g.columnsPerCell, wantLow.data(), wantHigh.data(),
                                  wantSum.data());
        const std::string where = "cells of " + std::to_string(g.side) + " taking " +
                                  std::to_string(g.columnsPerCell) + " columns " +
                                  std::to_string(g.step) + " apart, " + std::to_string(cells) +
                                  " cells, width " + std::to_string(width);
        ASSERT_EQ(cellLow, wantLow) << where;
        ASSERT_EQ(cellHigh, wantHigh) << where;
        ASSERT_EQ(cellSum, wantSum) << where;
        ASSERT_EQ(wantSum[0], 65535) << where;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, CellFoldTest, ::testing::ValuesIn(RunnableKernelTargets()),
                         [](const ::testing::TestParamInfo<KernelTarget>& target) {
                           return TestNameOf(target.param);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CellFoldTest);

// The reference itself, on a cell whose answer is plain.
TEST(CellFoldReference, TakesOnlyTheSampledColumns) {
  const std::uint8_t low[] = {9, 200, 7, 1, 8, 0, 250};
  const std::uint8_t high[] = {20, 0, 30, 255, 40, 255, 10};
  const std::uint16_t sums[] = {1, 1000, 2, 1000, 3, 1000, 4};
  std::uint8_t cellLow = 0;
  std::uint8_t cellHigh = 0;
  std::uint16_t cellSum = 0;
  ScalarKernels().foldCells(low, high, sums, 7, 1, 8, 2, 4, &cellLow, &cellHigh, &cellSum);
  EXPECT_EQ(cellLow, 7);
  EXPECT_EQ(cellHigh, 40);
  EXPECT_EQ(cellSum, 10);
}

TEST_P(LocalKernelTest, EveryEngineTableAndWeightMatchesTheReference) {
  std::mt19937 random(12);
  const std::vector<ToneTable>& tables = EngineToneTables();
  for (std::size_t t = 0; t < tables.size(); t += 7) {
    for (const std::uint16_t weight :
         std::vector<std::uint16_t>{0, 1, 12345, 16384, 32766, 32767}) {
      expectRowLikeReference(tables[t], 300, weight, random);
    }
  }
}

TEST_P(LocalKernelTest, ArbitraryTablesMatchTheReference) {
  std::mt19937 random(13);
  for (const ToneTable& table : ArbitraryToneTables(100, random)) {
    expectRowLikeReference(table, 300, static_cast<std::uint16_t>(random() % 32768), random);
  }
}

TEST_P(LocalKernelTest, EveryShortWidthTouchesOnlyItsOwnPixels) {
  std::mt19937 random(14);
  const ToneTable& table = EngineToneTables()[EngineToneTables().size() / 2];
  for (std::uint32_t width = 1; width <= 200; ++width) {
    expectRowLikeReference(table, width, static_cast<std::uint16_t>(random() % 32768), random);
  }
}

// Rows between two map rows, each with its own weight, a stride apart with
// fill bytes after every row that stay as they were.
TEST_P(LocalKernelTest, RunsOfRowsMatchTheReferenceAndKeepTheirFill) {
  std::mt19937 random(15);
  const ToneTable& table = EngineToneTables()[EngineToneTables().size() / 3];
  for (const std::uint32_t width : {37U, 1031U, 4960U}) {
    // 31, 33 and 30 rows: grey rows go in fours, and every rest is left over.
    const std::uint32_t rows = 30 + width % 4;
    const std::size_t stride = width * pixelBytes() + 13;
    const std::vector<std::uint16_t> above = randomGains(width, random);
    const std::vector<std::uint16_t> below = randomGains(width, random);
    std::vector<std::uint16_t> weights(rows);
    for (std::uint32_t r = 0; r < rows; ++r) {
      weights[r] = static_cast<std::uint16_t>(r * 32767U / (rows - 1));
    }
    const std::vector<std::uint8_t> page = RandomBytes(stride * rows, random);
    std::vector<std::uint8_t> want(page.size(), 0xA5);
    for (std::uint32_t r = 0; r < rows; ++r) {
      applyLocal(ScalarKernels())(table.data(), above.data(), below.data(), &weights[r], 1,
                                  page.data() + r * stride, want.data() + r * stride, width, 0);
    }
    std::vector<std::uint8_t> out(page.size(), 0xA5);
    applyLocal(set())(table.data(), above.data(), below.data(), weights.data(), rows, page.data(),
                      out.data(), width, stride);
    ASSERT_TRUE(out == want) << width << " pixels, out of place";
    std::vector<std::uint8_t> inPlace = page;
    applyLocal(set())(table.data(), above.data(), below.data(), weights.data(), rows,
                      inPlace.data(), inPlace.data(), width, stride);
    for (std::uint32_t r = 0; r < rows; ++r) {
      for (std::size_t i = width * pixelBytes(); i < stride; ++i) {
        want[r * stride + i] = page[r * stride + i];
      }
    }
    ASSERT_TRUE(inPlace == want) << width << " pixels, in place";
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, LocalKernelTest, ::testing::ValuesIn(RunnableTargetsAndDepths()),
                         TargetAndDepthName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LocalKernelTest);

}  // namespace
}  // namespace kernels_test
