// Apply and the automatic background level with the engine pinned to each
// compiled SIMD target in turn: every row alignment from 1 to 16, so that
// rows start at every offset and carry fill bytes, in place and out of
// place, against the scalar set row by row; fill bytes and the bytes
// around the block stay as they were.
#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "ImageBkgRemoval.h"
#include "KernelTargets.h"
#include "LocalBkgRemoval.h"
#include "RowStride.h"
#include "ToneTables.h"
#include "kernels/Kernels.h"

namespace kernels_test {
namespace {

using nuv::kernels::ScalarKernels;

constexpr std::uint8_t kFill = 0x5A;
constexpr std::size_t kGuard = 64;

struct Geometry {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t bitsPerPixel;
  std::uint32_t alignment;

  std::uint32_t stride() const { return nuv::engine::rowStride(width, bitsPerPixel, alignment); }
  std::size_t pixelBytes() const { return std::size_t{width} * bitsPerPixel / 8; }
  std::size_t blockBytes() const { return std::size_t{stride()} * height; }
  bool isFill(std::size_t offset) const { return offset % stride() >= pixelBytes(); }
};

// A block of rows between guard bytes: pixel bytes random, fill bytes and
// guards kFill.
std::vector<std::uint8_t> guardedBlock(const Geometry& g, std::mt19937& random) {
  std::vector<std::uint8_t> bytes(kGuard + g.blockBytes() + kGuard, kFill);
  const std::vector<std::uint8_t> noise = RandomBytes(g.blockBytes(), random);
  for (std::size_t i = 0; i < g.blockBytes(); ++i) {
    if (!g.isFill(i)) bytes[kGuard + i] = noise[i];
  }
  return bytes;
}

// What the scalar set makes of the block, row by row; fill bytes and
// guards untouched.
std::vector<std::uint8_t> referenceApply(const Geometry& g, const std::uint8_t* table,
                                         const std::vector<std::uint8_t>& block) {
  std::vector<std::uint8_t> out = block;
  const nuv::kernels::ApplyRowFn row =
      g.bitsPerPixel == 8 ? ScalarKernels().applyGrey : ScalarKernels().applyRgb;
  for (std::uint32_t y = 0; y < g.height; ++y) {
    const std::size_t start = kGuard + std::size_t{y} * g.stride();
    row(table, block.data() + start, out.data() + start, g.width);
  }
  return out;
}

class EngineOnEveryTargetTest : public ::testing::TestWithParam<KernelTarget> {
 protected:
  void SetUp() override {
    const PinnedTarget pinned(GetParam().target);
    if (&nuv::kernels::ActiveKernels() != GetParam().kernels) {
      GTEST_SKIP() << "the engine does not run " << GetParam().kernels->name
                   << " (an emulated target, or NUV_BKGREMOVAL_FORCE_SCALAR=1)";
    }
  }
};

TEST_P(EngineOnEveryTargetTest, ApplyConvertsEveryRowAndLeavesFillBytesAlone) {
  const PinnedTarget pinned(GetParam().target);
  std::mt19937 random(21);
  std::uniform_int_distribution<std::uint32_t> widths(1, 150);
  std::uniform_int_distribution<int> strengths(-100, 100);
  for (const std::uint32_t bitsPerPixel : {8U, 24U}) {
    for (std::uint32_t alignment = 1; alignment <= 16; ++alignment) {
      const Geometry g{widths(random), 5, bitsPerPixel, alignment};
      const int strength = strengths(random) | 1;  // never 0
      CImageBkgRemoval engine;
      ASSERT_TRUE(engine.Create(strength, 150, alignment));
      const std::vector<std::uint8_t> source = guardedBlock(g, random);
      const std::vector<std::uint8_t> want = referenceApply(g, engine.contrastTable(), source);
      const std::string where = std::to_string(g.width) + " x " + std::to_string(g.bitsPerPixel) +
                                " bits, alignment " + std::to_string(alignment);

      std::vector<std::uint8_t> src = source;
      std::vector<std::uint8_t> dst(source.size(), kFill);
      ASSERT_EQ(
          engine.Apply(g.width, g.height, bitsPerPixel, src.data() + kGuard, dst.data() + kGuard),
          g.blockBytes());
      ASSERT_EQ(src, source) << where;
      for (std::size_t i = 0; i < dst.size(); ++i) {
        const bool pixel = i >= kGuard && i < kGuard + g.blockBytes() && !g.isFill(i - kGuard);
        ASSERT_EQ(dst[i], pixel ? want[i] : kFill) << where << ", byte " << i;
      }

      ASSERT_EQ(
          engine.Apply(g.width, g.height, bitsPerPixel, src.data() + kGuard, src.data() + kGuard),
          g.blockBytes());
      ASSERT_EQ(src, want) << where << ", in place";
    }
  }
}

// The baseline target, on which the engine runs the scalar set, gives the
// expected result.
int scalarLevel(const Geometry& g, std::uint32_t blockSize, std::vector<std::uint8_t>& page) {
  const PinnedTarget baseline(HWY_STATIC_TARGET);
  EXPECT_EQ(&nuv::kernels::VectorKernels(), &ScalarKernels());
  CImageBkgRemoval engine;
  engine.Create(10, 150, g.alignment);
  return engine.CalcAutoBackgroundLevel(blockSize, g.width, g.height, g.bitsPerPixel, page.data());
}

// Pages of paper-like blocks, calm or too noisy to count as background,
// with dark marks, so that the share and the tones of the background
// blocks, and with them the result, move with every block's sums.
std::vector<std::uint8_t> noisyPage(const Geometry& g, std::uint32_t blockSize,
                                    std::mt19937& random) {
  std::vector<std::uint8_t> page(g.blockBytes(), kFill);
  std::uniform_int_distribution<int> paper(185, 245);
  std::bernoulli_distribution calm(0.6);
  std::bernoulli_distribution mark(0.05);
  const std::uint32_t columns = g.width / blockSize + 1;
  struct Tone {
    int level;
    int noise;
  };
  std::vector<Tone> tones((g.height / blockSize + 1) * columns);
  for (Tone& t : tones) t = {paper(random), calm(random) ? 12 : 45};
  const std::size_t bytes = g.bitsPerPixel / 8;
  for (std::uint32_t y = 0; y < g.height; ++y) {
    for (std::uint32_t x = 0; x < g.width; ++x) {
      const Tone& tone = tones[(y / blockSize) * columns + x / blockSize];
      std::uniform_int_distribution<int> noise(-tone.noise, tone.noise);
      for (std::size_t c = 0; c < bytes; ++c) {
        const int v = mark(random) ? 20 : tone.level + noise(random);
        page[std::size_t{y} * g.stride() + x * bytes + c] =
            static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
  }
  return page;
}

// Block sizes from 23 to 70 let background blocks exist and the result
// vary; a few others from 1 to 300 (where narrow blocks can hold no
// background) check the row walk around them.
TEST_P(EngineOnEveryTargetTest, TheDetectionProposesWhatTheScalarSetDoes) {
  std::mt19937 random(22);
  std::uniform_int_distribution<std::uint32_t> blockSizes(23, 70);
  std::uniform_int_distribution<std::uint32_t> alignments(1, 16);
  std::vector<std::uint32_t> sizes = {1, 5, 16, 22, 31, 33, 100, 257, 300};
  for (int page = 0; page < 24; ++page) sizes.push_back(blockSizes(random));
  for (std::size_t page = 0; page < sizes.size(); ++page) {
    const std::uint32_t blockSize = sizes[page];
    const Geometry g{blockSize * 5 + blockSize / 3 + 1, blockSize * 4 + 7, page % 2 == 0 ? 8U : 24U,
                     alignments(random)};
    std::vector<std::uint8_t> pixels = noisyPage(g, blockSize, random);
    const int want = scalarLevel(g, blockSize, pixels);

    const PinnedTarget pinned(GetParam().target);
    CImageBkgRemoval engine;
    engine.Create(10, 150, g.alignment);
    EXPECT_EQ(
        engine.CalcAutoBackgroundLevel(blockSize, g.width, g.height, g.bitsPerPixel, pixels.data()),
        want)
        << "page " << page << ", block size " << blockSize;
  }
}

// A shaded page with marks on it, as CLocalBkgRemoval maps and whitens it:
// the map, the proposal and every byte of the whitened rows.
struct LocalResult {
  std::vector<std::uint8_t> tones;
  int strength;
  std::vector<std::uint8_t> rows;
};

LocalResult whitenLocally(const Geometry& g, const std::vector<std::uint8_t>& block) {
  CLocalBkgRemoval local;
  EXPECT_TRUE(local.EstimateBackground(g.width, g.height, g.bitsPerPixel, block.data() + kGuard,
                                       g.alignment, 150));
  LocalResult result{{}, local.proposedStrength(), block};
  if (local.paperTones() != nullptr) {
    result.tones.assign(local.paperTones(),
                        local.paperTones() + std::size_t{local.mapColumns()} * local.mapRows());
  }
  EXPECT_TRUE(local.Create(result.strength == 0 ? 1 : result.strength, 150));
  // In place on the copy; the rows in two parts, as threads would take them.
  const std::uint32_t half = g.height / 2;
  local.Apply(0, half, result.rows.data() + kGuard, result.rows.data() + kGuard);
  local.Apply(half, g.height - half, result.rows.data() + kGuard + std::size_t{half} * g.stride(),
              result.rows.data() + kGuard + std::size_t{half} * g.stride());
  return result;
}

std::vector<std::uint8_t> shadedPage(const Geometry& g, std::mt19937& random) {
  std::vector<std::uint8_t> block = guardedBlock(g, random);
  std::uniform_int_distribution<int> noise(-4, 4);
  const std::size_t bytes = g.bitsPerPixel / 8;
  for (std::uint32_t y = 0; y < g.height; ++y) {
    for (std::uint32_t x = 0; x < g.width; ++x) {
      const double light = 1.0 - 0.6 * x / g.width;
      const bool mark = (y / 7) % 3 == 1 && (x / 11) % 2 == 0;
      const int tone = static_cast<int>((mark ? 40 : 232) * light) + noise(random);
      for (std::size_t c = 0; c < bytes; ++c) {
        block[kGuard + std::size_t{y} * g.stride() + x * bytes + c] =
            static_cast<std::uint8_t>(std::min(255, std::max(0, tone + 5 * static_cast<int>(c))));
      }
    }
  }
  return block;
}

TEST_P(EngineOnEveryTargetTest, TheLocalWhiteningMapsAndWhitensWhatTheScalarSetDoes) {
  std::mt19937 random(23);
  for (const std::uint32_t bitsPerPixel : {8U, 24U}) {
    for (const std::uint32_t alignment : {1U, 3U, 4U, 16U}) {
      const Geometry g{397 + alignment, 211, bitsPerPixel, alignment};
      const std::vector<std::uint8_t> page = shadedPage(g, random);
      LocalResult want;
      {
        const PinnedTarget baseline(HWY_STATIC_TARGET);
        want = whitenLocally(g, page);
      }
      const PinnedTarget pinned(GetParam().target);
      const LocalResult got = whitenLocally(g, page);
      const std::string where =
          std::to_string(bitsPerPixel) + " bits, alignment " + std::to_string(alignment);
      ASSERT_FALSE(want.tones.empty()) << where << ": the page has paper to map";
      EXPECT_EQ(got.tones, want.tones) << where;
      EXPECT_EQ(got.strength, want.strength) << where;
      ASSERT_TRUE(got.rows == want.rows) << where;
      ASSERT_TRUE(want.rows != page) << where << ": whitening changed the page";
    }
  }
}

std::string paramName(const ::testing::TestParamInfo<KernelTarget>& target) {
  return TestNameOf(target.param);
}

INSTANTIATE_TEST_SUITE_P(Targets, EngineOnEveryTargetTest,
                         ::testing::ValuesIn(RunnableKernelTargets()), paramName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EngineOnEveryTargetTest);

}  // namespace
}  // namespace kernels_test
