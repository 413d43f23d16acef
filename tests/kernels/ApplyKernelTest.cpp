// The apply kernels of every compiled SIMD target against the scalar
// reference, byte for byte, grey and colour: every tone of every table the
// engine builds, arbitrary tables, every row width up to 200 pixels and a
// few large ones, rows that start anywhere and end on an inaccessible page,
// in place and out of place.
#include <gtest/gtest.h>

#include <algorithm>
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

using nuv::kernels::ApplyRowFn;
using nuv::kernels::ScalarKernels;

std::size_t bytesPerPixel(Depth depth) {
  return depth == Depth::kGrey ? 1 : 3;
}

class ApplyKernelTest : public ::testing::TestWithParam<TargetAndDepth> {
 protected:
  Depth depth() const { return std::get<1>(GetParam()); }
  std::size_t pixelBytes() const { return bytesPerPixel(depth()); }

  ApplyRowFn kernel() const {
    const nuv::kernels::KernelSet& set = *std::get<0>(GetParam()).kernels;
    return depth() == Depth::kGrey ? set.applyGrey : set.applyRgb;
  }
  ApplyRowFn reference() const {
    return depth() == Depth::kGrey ? ScalarKernels().applyGrey : ScalarKernels().applyRgb;
  }

  std::vector<std::uint8_t> expected(const ToneTable& table,
                                     const std::vector<std::uint8_t>& row) const {
    std::vector<std::uint8_t> out(row.size());
    reference()(table.data(), row.data(), out.data(), pixelsIn(row));
    return out;
  }

  std::uint32_t pixelsIn(const std::vector<std::uint8_t>& row) const {
    return static_cast<std::uint32_t>(row.size() / pixelBytes());
  }

  // Out of place and in place, each row ending on a guard page.
  void expectLikeReference(const ToneTable& table, const std::vector<std::uint8_t>& row) const {
    const std::vector<std::uint8_t> want = expected(table, row);
    GuardedBuffer src(row.size());
    GuardedBuffer dst(row.size());
    src.assign(row);
    kernel()(table.data(), src.data(), dst.data(), pixelsIn(row));
    ASSERT_EQ(dst.bytes(), want) << "out of place, " << pixelsIn(row) << " pixels";
    ASSERT_EQ(src.bytes(), row) << "source written";
    kernel()(table.data(), src.data(), src.data(), pixelsIn(row));
    ASSERT_EQ(src.bytes(), want) << "in place, " << pixelsIn(row) << " pixels";
  }

  // Every grey level once, as grey pixels or as neutral colour pixels, then
  // colour pixels whose channels straddle their luminance far enough to
  // clamp either way, and dim ones of luminance 0.
  std::vector<std::uint8_t> everyLevelRow(std::mt19937& random) const {
    std::vector<std::uint8_t> row;
    for (int level = 0; level < 256; ++level) {
      for (std::size_t c = 0; c < pixelBytes(); ++c)
        row.push_back(static_cast<std::uint8_t>(level));
    }
    if (depth() == Depth::kRgb) {
      const std::vector<std::uint8_t> colours = RandomBytes(3 * 1024, random);
      row.insert(row.end(), colours.begin(), colours.end());
      for (const int extreme : {0, 255}) {
        for (int level = 0; level < 256; ++level) {
          row.push_back(static_cast<std::uint8_t>(extreme));
          row.push_back(static_cast<std::uint8_t>(level));
          row.push_back(static_cast<std::uint8_t>(255 - extreme));
        }
      }
      // Colours of luminance 0 that are not black: a table entry of 0 makes
      // them black.
      for (const int c0 : {0, 1}) {
        for (const int c2 : {0, 1, 4}) {
          row.push_back(static_cast<std::uint8_t>(c0));
          row.push_back(0);
          row.push_back(static_cast<std::uint8_t>(c2));
        }
      }
    }
    return row;
  }
};

TEST_P(ApplyKernelTest, EveryEngineTableMapsEveryLevelLikeTheReference) {
  std::mt19937 random(1);
  const std::vector<std::uint8_t> row = everyLevelRow(random);
  for (const ToneTable& table : EngineToneTables()) {
    std::vector<std::uint8_t> out(row.size());
    kernel()(table.data(), row.data(), out.data(), pixelsIn(row));
    ASSERT_EQ(out, expected(table, row))
        << "table with entries 150.." << int{table[150]} << ", 200.." << int{table[200]};
  }
}

TEST_P(ApplyKernelTest, ArbitraryTablesMatchTheReference) {
  std::mt19937 random(2);
  for (const ToneTable& table : ArbitraryToneTables(300, random)) {
    expectLikeReference(table, everyLevelRow(random));
  }
}

// Runs of paper that the table turns white whole, broken by one byte at
// every place in the run: just below the white run, or black.  A run that
// is white but for one byte must still be mapped pixel by pixel.
TEST_P(ApplyKernelTest, PaperRunsBrokenByOneByteMatchTheReference) {
  constexpr std::size_t kPixels = 200;  // several vectors of every target, and a tail
  const std::vector<ToneTable>& tables = EngineToneTables();
  for (std::size_t t = 0; t < tables.size(); t += 7) {
    const ToneTable& table = tables[t];
    std::size_t whiteStart = table.size();
    while (whiteStart > 0 && table[whiteStart - 1] == 255) --whiteStart;
    if (whiteStart == table.size()) continue;
    std::vector<std::uint8_t> paper(kPixels * pixelBytes());
    for (std::size_t i = 0; i < paper.size(); ++i) {
      paper[i] = static_cast<std::uint8_t>(whiteStart + i % (table.size() - whiteStart));
    }
    std::vector<std::uint8_t> out(paper.size());
    kernel()(table.data(), paper.data(), out.data(), kPixels);
    ASSERT_EQ(out, std::vector<std::uint8_t>(paper.size(), 255)) << "white from " << whiteStart;
    for (const std::size_t odd : {whiteStart - 1, std::size_t{0}}) {
      if (odd >= whiteStart) continue;  // a table of 255 only
      for (std::size_t i = 0; i < paper.size(); ++i) {
        std::vector<std::uint8_t> row = paper;
        row[i] = static_cast<std::uint8_t>(odd);
        kernel()(table.data(), row.data(), out.data(), kPixels);
        ASSERT_EQ(out, expected(table, row))
            << "white from " << whiteStart << ", byte " << i << " at " << odd;
      }
    }
  }
}

// Colour paper that leans yellow, its blue below the white run and its green
// above it, turns white by its bytes alone where each channel lies above
// its bound (none lower than the white run less 8 for blue, 2 above it for
// green).  Rows of one pixel each, with every channel from two below its
// bound to one above, and with the channels turned so that a bound meant
// for one channel lands on another; then rows at the bounds with one byte
// one below at every place, and at every width up to 100 pixels.  Only
// the reference decides what is white.
TEST_P(ApplyKernelTest, TintedPaperAroundTheBoundsOfItsWhiteRunMatchesTheReference) {
  if (depth() != Depth::kRgb) GTEST_SKIP() << "grey rows have no per-channel bounds";
  constexpr std::uint32_t kPixels = 100;
  const auto tone = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
  const std::vector<ToneTable>& tables = EngineToneTables();
  for (std::size_t t = 0; t < tables.size(); t += 5) {
    const ToneTable& table = tables[t];
    int whiteStart = 256;
    while (whiteStart > 0 && table[static_cast<std::size_t>(whiteStart - 1)] == 255) --whiteStart;
    const int bounds[3] = {whiteStart, whiteStart + 2, whiteStart - 8};
    const auto uniformRow = [&](const int(&pixel)[3], int turn, std::uint32_t width) {
      std::vector<std::uint8_t> row(3 * width);
      for (std::size_t i = 0; i < row.size(); ++i) {
        row[i] = tone(pixel[(i + static_cast<std::size_t>(turn)) % 3]);
      }
      return row;
    };
    SCOPED_TRACE("white from " + std::to_string(whiteStart));
    for (int turn = 0; turn < 3; ++turn) {
      for (int c0 = -2; c0 <= 1; ++c0) {
        for (int c1 = -2; c1 <= 1; ++c1) {
          for (int c2 = -2; c2 <= 1; ++c2) {
            const int pixel[3] = {bounds[0] + c0, bounds[1] + c1, bounds[2] + c2};
            SCOPED_TRACE("pixel " + std::to_string(pixel[0]) + " " + std::to_string(pixel[1]) +
                         " " + std::to_string(pixel[2]) + ", turned " + std::to_string(turn));
            const std::vector<std::uint8_t> row = uniformRow(pixel, turn, kPixels);
            const std::vector<std::uint8_t> want = expected(table, row);
            std::vector<std::uint8_t> out(row.size());
            kernel()(table.data(), row.data(), out.data(), kPixels);
            ASSERT_EQ(out, want) << "out of place";
            std::vector<std::uint8_t> inPlace = row;
            kernel()(table.data(), inPlace.data(), inPlace.data(), kPixels);
            ASSERT_EQ(inPlace, want) << "in place";
          }
        }
      }
    }
    const std::vector<std::uint8_t> atBounds = uniformRow(bounds, 0, kPixels);
    for (std::size_t i = 0; i < atBounds.size(); ++i) {
      if (atBounds[i] == 0) continue;
      std::vector<std::uint8_t> lower = atBounds;
      --lower[i];
      std::vector<std::uint8_t> out(lower.size());
      kernel()(table.data(), lower.data(), out.data(), kPixels);
      ASSERT_EQ(out, expected(table, lower)) << "byte " << i << " one lower";
    }
    if (t % 25 != 0) continue;
    for (std::uint32_t width = 1; width <= kPixels; ++width) {
      ASSERT_NO_FATAL_FAILURE(expectLikeReference(table, uniformRow(bounds, 0, width)))
          << width << " pixels";
    }
  }
}

// Engine tables with one entry moved by one: near enough to a computed ramp
// to fool a planner that checks too little of the table.
TEST_P(ApplyKernelTest, TablesOneEntryOffAnEngineTableMatchTheReference) {
  std::mt19937 random(6);
  const std::vector<std::uint8_t> row = everyLevelRow(random);
  const std::vector<ToneTable>& engineTables = EngineToneTables();
  for (std::size_t t = 0; t < engineTables.size(); t += 3) {
    for (const std::size_t entry :
         {0U, 1U, 120U, 149U, 150U, 151U, 152U, 180U, 200U, 230U, 254U, 255U}) {
      for (const int change : {-1, 1}) {
        ToneTable table = engineTables[t];
        table[entry] = static_cast<std::uint8_t>(std::clamp(table[entry] + change, 0, 255));
        std::vector<std::uint8_t> out(row.size());
        kernel()(table.data(), row.data(), out.data(), pixelsIn(row));
        ASSERT_EQ(out, expected(table, row))
            << "table " << t << ", entry " << entry << " " << change;
      }
    }
  }
}

TEST_P(ApplyKernelTest, EveryShortWidthTouchesOnlyItsOwnPixels) {
  std::mt19937 random(3);
  std::vector<ToneTable> tables = ArbitraryToneTables(2, random);
  const std::vector<ToneTable>& engineTables = EngineToneTables();
  for (std::size_t i = 0; i < engineTables.size(); i += 97) tables.push_back(engineTables[i]);
  for (std::uint32_t width = 1; width <= 200; ++width) {
    for (const ToneTable& table : tables) {
      expectLikeReference(table, RandomBytes(width * pixelBytes(), random));
    }
  }
}

TEST_P(ApplyKernelTest, LargeWidthsMatchTheReference) {
  std::mt19937 random(4);
  const ToneTable& table = EngineToneTables()[EngineToneTables().size() / 2];
  for (const std::uint32_t width : {4960U, 7016U, 65543U}) {
    expectLikeReference(table, RandomBytes(width * pixelBytes(), random));
  }
}

// Rows that start at every offset within a vector, source and destination
// differently, and keep the bytes on both sides of them untouched.
TEST_P(ApplyKernelTest, RowsAtAnyOffsetLeaveTheirNeighboursAlone) {
  std::mt19937 random(5);
  const ToneTable& table = EngineToneTables().front();
  constexpr std::uint8_t kFill = 0xA5;
  constexpr std::size_t kMargin = 64;
  for (std::size_t offset = 0; offset < kMargin; ++offset) {
    const std::uint32_t width = 37 + static_cast<std::uint32_t>(offset);
    const std::vector<std::uint8_t> row = RandomBytes(width * pixelBytes(), random);
    const std::size_t srcOffset = (offset * 7) % kMargin;
    std::vector<std::uint8_t> src(srcOffset + row.size());
    std::copy(row.begin(), row.end(), src.begin() + static_cast<std::ptrdiff_t>(srcOffset));
    std::vector<std::uint8_t> dst(offset + row.size() + kMargin, kFill);
    kernel()(table.data(), src.data() + srcOffset, dst.data() + offset, width);
    const std::vector<std::uint8_t> want = expected(table, row);
    for (std::size_t i = 0; i < dst.size(); ++i) {
      const bool pixel = i >= offset && i < offset + row.size();
      ASSERT_EQ(dst[i], pixel ? want[i - offset] : kFill) << "byte " << i << ", offset " << offset;
    }
  }
}

// A block big enough to be written past the caches, with rows that start
// anywhere within a cache line and fill bytes that must stay as they were,
// against the reference row by row, in place and out of place: rows with
// fill between them, and rows that follow each other, which the kernels
// take as one run of pixels (with fill only before and after the block).
TEST_P(ApplyKernelTest, BlocksWrittenPastTheCachesMatchTheReferenceAndKeepTheirFill) {
  std::mt19937 random(8);
  const nuv::kernels::KernelSet& set = *std::get<0>(GetParam()).kernels;
  const nuv::kernels::ApplyRowsFn rows =
      depth() == Depth::kGrey ? set.applyGreyRows : set.applyRgbRows;
  const ToneTable& table = EngineToneTables()[EngineToneTables().size() / 3];
  ASSERT_EQ(table[250], 255) << "the table should whiten paper";
  const std::uint32_t width = 1031;
  for (const std::size_t padding : {13U, 0U}) {
    const std::size_t stride = width * pixelBytes() + padding;
    const auto height = static_cast<std::uint32_t>(nuv::kernels::kStreamedBlockBytes / stride + 1);
    std::vector<std::uint8_t> page = RandomBytes(stride * height + 64, random);
    // Stretches of white paper among the noise, which colour rows turn
    // white on a path of their own.
    for (std::size_t i = 0; i < page.size(); i += 1500) {
      std::fill_n(page.begin() + static_cast<std::ptrdiff_t>(i),
                  std::min<std::size_t>(700, page.size() - i), 255);
    }
    // What one reference call per row makes of `before`.
    const auto byRows = [&](std::vector<std::uint8_t> before, std::size_t offset) {
      for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t row = offset + y * stride;
        reference()(table.data(), page.data() + row, before.data() + row, width);
      }
      return before;
    };
    for (const std::size_t offset : {0U, 1U, 16U, 63U}) {
      const std::string where =
          "padding " + std::to_string(padding) + ", offset " + std::to_string(offset);
      std::vector<std::uint8_t> out(page.size(), 0xA5);
      const std::vector<std::uint8_t> wantOut = byRows(out, offset);
      rows(table.data(), page.data() + offset, out.data() + offset, width, height, stride);
      ASSERT_TRUE(out == wantOut) << "out of place, " << where;
      std::vector<std::uint8_t> inPlace(page);
      rows(table.data(), inPlace.data() + offset, inPlace.data() + offset, width, height, stride);
      ASSERT_TRUE(inPlace == byRows(page, offset)) << "in place, " << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, ApplyKernelTest, ::testing::ValuesIn(RunnableTargetsAndDepths()),
                         TargetAndDepthName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ApplyKernelTest);

}  // namespace
}  // namespace kernels_test
