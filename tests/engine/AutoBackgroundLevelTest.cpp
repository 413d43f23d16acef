// The automatic background level: worked pages, bad arguments, the pixels
// that must not be read, and the block counters' width.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <ostream>
#include <random>
#include <vector>

#include "EngineProbe.h"
#include "ImageBkgRemoval.h"

namespace {

// Checks the strength that CalcAutoBackgroundLevel proposes for pages built in memory. The
// expected values follow one path: the page is cut into whole square blocks, and a block is
// background if it has at least 512 pixels of 150 or more and their variance is small. The
// percentage p of such blocks and their means give a level L, which becomes the strength (255 - L)
// * 100 / (255 - mid-tone), rounded and clamped; small shares lower it further. GreyPage builds
// and measures grey pages, while other tests call the engine directly. The value below marks a
// rejected call and lies outside the strengths -100 to 100.
constexpr int kBad = 101;

// A grey page of rows without fill bytes (row alignment 1).
struct GreyPage {
  // The width is widened before the multiplication, so the byte count is not computed in 32 bits.
  GreyPage(std::uint32_t w, std::uint32_t h, unsigned char value = 0)
      : width(w), height(h), bytes(std::size_t{w} * h, value) {}

  unsigned char& at(std::uint32_t x, std::uint32_t y) { return bytes[std::size_t{y} * width + x]; }

  // Calls pixel exactly once for each pixel, row by row from the top left. Callers that keep a
  // running counter in the lambda depend on this.
  void fill(const std::function<unsigned char(std::uint32_t, std::uint32_t)>& pixel) {
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) at(x, y) = pixel(x, y);
    }
  }

  // The engine passed in must use row alignment 1. With alignment 4, a page 46 pixels wide would
  // be taken for rows of 48 bytes and read past its end.
  int level(CImageBkgRemoval& engine, unsigned blockSize = 32) {
    return engine.CalcAutoBackgroundLevel(blockSize, width, height, 8, bytes.data());
  }

  // Uses a fresh engine without Create; the strengths expected from it are those of mid-tone 150.
  int level(unsigned blockSize = 32) {
    CImageBkgRemoval engine;
    return level(engine, blockSize);
  }

  std::uint32_t width;
  std::uint32_t height;
  std::vector<unsigned char> bytes;
};

struct UniformCase {
  unsigned char grey;
  int strength;
};

std::ostream& operator<<(std::ostream& out, const UniformCase& c) {
  return out << "grey " << int{c.grey};
}

class UniformPage : public ::testing::TestWithParam<UniformCase> {};

TEST_P(UniformPage, ProposesTheStrengthOfItsTone) {
  GreyPage page(64, 64, GetParam().grey);
  EXPECT_EQ(page.level(), GetParam().strength);
}

// On a uniform page L is the grey itself. 220 gives 35 * 100 / 105 = 33.3, so 33, and 250 gives
// 4.8, which rounds to 5. 150 is the lowest tone that counts as highlight; its raised level gives
// 75 * 100 / 105 = 71.4, so 71. White needs no correction, hence 0.
INSTANTIATE_TEST_SUITE_P(Cases, UniformPage,
                         ::testing::Values(UniformCase{220, 33}, UniformCase{250, 5},
                                           UniformCase{150, 71},  // level raised to 180
                                           UniformCase{149, 0},   // no highlight pixels
                                           UniformCase{255, 0}, UniformCase{0, 0}));

struct ShareCase {
  std::uint32_t lightBlocks;  // of 100
  int strength;
};

std::ostream& operator<<(std::ostream& out, const ShareCase& c) {
  return out << c.lightBlocks << " light blocks of 100";
}

class BackgroundShare : public ::testing::TestWithParam<ShareCase> {};

// 10 x 10 blocks of 32: the first k uniform 220, the others uniform 60.
TEST_P(BackgroundShare, SetsTheLevel) {
  const ShareCase& c = GetParam();
  GreyPage page(320, 320);
  page.fill([&](std::uint32_t x, std::uint32_t y) -> unsigned char {
    return (y / 32) * 10 + x / 32 < c.lightBlocks ? 220 : 60;
  });
  EXPECT_EQ(page.level(), c.strength);
}

// 0.76, 0.41 and 0.16 held as floats lie slightly below their decimal values, so the percentages
// are cut to 75, 40 and 15. From the mean 220, p / 8 is subtracted: p 75 gives L = 220 - 9 = 211
// and strength 42, p 40 gives 215 and 38. With all blocks light nothing is subtracted and L stays
// 220. At p 30 the same sum would give 217 and 36, so the expected 29 shows the extra reduction
// for small shares.
INSTANTIATE_TEST_SUITE_P(Cases, BackgroundShare,
                         ::testing::Values(ShareCase{100, 33},
                                           ShareCase{76, 42},  // p 75 through the float
                                           ShareCase{50, 39},  // L = 220 - 6
                                           ShareCase{41, 38},  // p 40 through the float
                                           ShareCase{30, 29}, ShareCase{16, 7},  // p 15
                                           ShareCase{10, 5}, ShareCase{1, 0}, ShareCase{0, 0}));

// 3 of 4 is held exactly by a float: p 75, L from the mean, not the darkest.
TEST(BackgroundShare, ExactFractionKeepsItsPercentage) {
  GreyPage page(64, 64, 60);
  page.fill([](std::uint32_t x, std::uint32_t y) -> unsigned char {
    return x < 32 && y < 32 ? 60 : (x < 32 ? 200 : 230);
  });
  // Background means 200, 230, 230: S / K = 220, L = 220 - 75 / 8 = 211.
  EXPECT_EQ(page.level(), 42);
}

struct VarianceCase {
  unsigned char low;
  unsigned char high;
  int strength;
};

std::ostream& operator<<(std::ostream& out, const VarianceCase& c) {
  return out << "alternating " << int{c.low} << " and " << int{c.high};
}

class BlockVariance : public ::testing::TestWithParam<VarianceCase> {};

TEST_P(BlockVariance, BoundIsInclusive) {
  const VarianceCase& c = GetParam();
  GreyPage page(32, 32);
  page.fill([&](std::uint32_t x, std::uint32_t y) { return (x + y) % 2 ? c.high : c.low; });
  EXPECT_EQ(page.level(), c.strength);
}

// Each tone fills half the block, so the mean is 220 and the variance is the square of half their
// distance: 20 * 20 = 400 and 21 * 21 = 441. The block that passes gives the same 33 as a uniform
// page of 220.
INSTANTIATE_TEST_SUITE_P(Cases, BlockVariance,
                         ::testing::Values(VarianceCase{200, 240, 33},   // variance 400
                                           VarianceCase{199, 241, 0}));  // variance 441

// If the 424 black pixels were included, the mean would drop to about 129 and the variance would
// rise far above the bound, leaving no background block.
TEST(HighlightPixels, DarkPixelsStayOutOfTheStatistics) {
  GreyPage page(32, 32);
  std::uint32_t placed = 0;
  page.fill(
      [&](std::uint32_t, std::uint32_t) -> unsigned char { return placed++ < 600 ? 220 : 0; });
  EXPECT_EQ(page.level(), 33);
}

TEST(HighlightPixels, FewerThan512MakeNoBackgroundBlock) {
  for (std::uint32_t light : {511U, 512U}) {
    GreyPage page(32, 32);
    std::uint32_t placed = 0;
    page.fill(
        [&](std::uint32_t, std::uint32_t) -> unsigned char { return placed++ < light ? 220 : 0; });
    EXPECT_EQ(page.level(), light == 512 ? 33 : 0) << light << " light pixels";
  }
}

// 22 * 22 = 484 pixels cannot reach the 512 highlight pixels a block needs, however light the page
// is. The minimum is a fixed count and does not shrink with the block size.
TEST(BlockSize, BlocksOf22OrLessCannotBeBackground) {
  GreyPage page(66, 66, 220);
  for (unsigned blockSize : {1U, 8U, 22U}) EXPECT_EQ(page.level(blockSize), 0) << blockSize;
}

// 23 * 23 = 529 is the first square above 512, and the page holds exactly four such blocks.
TEST(BlockSize, ShortOverloadWithBlocksOf23) {
  GreyPage page(46, 46, 220);
  EXPECT_EQ(page.level(23), 33);
}

// Only the first 32 pixels of the first 32 rows are read, whatever the
// rest holds.
TEST(CoveredPixels, PixelsOutsideTheBlocksAreNotRead) {
  std::mt19937 random(40);
  // One block fits into 40 pixels, which leaves 8 columns and 8 rows outside it. The value -1
  // selects random bytes for them.
  for (int outside : {0, 150, 255, -1}) {
    GreyPage page(40, 40);
    page.fill([&](std::uint32_t x, std::uint32_t y) -> unsigned char {
      if (x < 32 && y < 32) return 220;
      return outside >= 0 ? static_cast<unsigned char>(outside)
                          : static_cast<unsigned char>(random());
    });
    EXPECT_EQ(page.level(), 33) << "outside " << outside;
  }
}

struct BadDetection {
  const char* why;
  std::uint32_t width;
  std::uint32_t height;
  unsigned bitsPerPixel;
  unsigned blockSize;
  bool nullSrc;
  unsigned rowAlignment;
};

std::ostream& operator<<(std::ostream& out, const BadDetection& c) {
  return out << c.why;
}

class DetectionRejects : public ::testing::TestWithParam<BadDetection> {};

// The buffer is far smaller than the geometries that overflow: a rejected
// call must not read it.
TEST_P(DetectionRejects, With101) {
  const BadDetection& c = GetParam();
  EngineProbe engine;
  engine.Create(0, 150, c.rowAlignment);
  std::vector<unsigned char> src(64 * 64 * 3, 220);
  unsigned char* pixels = c.nullSrc ? nullptr : src.data();
  // The same block size goes in through the structure and as a plain number, so both overloads and
  // checkParameters have to turn down the same call.
  SAutoBkgRemovalParams params;
  params.blockSize = c.blockSize;
  EXPECT_EQ(engine.CalcAutoBackgroundLevel(params, c.width, c.height, c.bitsPerPixel, pixels), kBad)
      << c.why;
  EXPECT_EQ(engine.CalcAutoBackgroundLevel(c.blockSize, c.width, c.height, c.bitsPerPixel, pixels),
            kBad)
      << c.why;
  EXPECT_FALSE(engine.checkParameters(params, c.width, c.height, c.bitsPerPixel, pixels)) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectionRejects,
    ::testing::Values(BadDetection{"block wider than the page", 20, 40, 8, 32, false, 1},
                      BadDetection{"block taller than the page", 40, 20, 24, 32, false, 1},
                      BadDetection{"block size 0", 64, 64, 8, 0, false, 1},
                      BadDetection{"16 bits", 64, 64, 16, 32, false, 1},
                      BadDetection{"32 bits", 64, 64, 32, 32, false, 1},
                      BadDetection{"width 0", 0, 64, 8, 32, false, 1},
                      BadDetection{"height 0", 64, 0, 8, 32, false, 1},
                      BadDetection{"null src", 64, 64, 8, 32, true, 1},
                      BadDetection{"alignment 0", 64, 64, 8, 32, false, 0},
                      BadDetection{"stride x height wraps", 65536, 65536, 8, 32, false, 1},
                      BadDetection{"width x bits wraps", 0x20000000, 64, 8, 32, false, 1}));

// The size limit is inclusive: the height holds exactly one block of 32, while the width leaves 8
// columns over. The default parameters must also carry a block size that fits this page.
TEST(DetectionAccepts, BlockAsLargeAsThePage) {
  EngineProbe engine;
  GreyPage page(40, 32, 220);
  SAutoBkgRemovalParams params;
  EXPECT_TRUE(engine.checkParameters(params, 40, 32, 8, page.bytes.data()));
  EXPECT_EQ(page.level(engine), 33);
}

// 24 bits, 123 x 53, alignment 4: stride 372, 5 x 2 blocks of 24.  Six
// blocks of grey 204 and four black ones give p 60 and L 197.
TEST(ColourPage, FillBytesAndPixelsOutsideBlocksAreNotRead) {
  constexpr std::uint32_t kWidth = 123;
  constexpr std::uint32_t kHeight = 53;
  constexpr std::uint32_t kStride = 372;
  std::mt19937 random(123);
  for (int outside : {0, 255, -1}) {
    std::vector<unsigned char> page(kStride * kHeight);
    // The whole buffer gets the outside value first, and the loops below overwrite just the 120 x
    // 48 pixels that the blocks cover. What keeps it are 3 fill bytes per row, 3 columns and 5
    // rows.
    for (unsigned char& byte : page) {
      byte =
          outside >= 0 ? static_cast<unsigned char>(outside) : static_cast<unsigned char>(random());
    }
    for (std::uint32_t y = 0; y < 48; ++y) {
      for (std::uint32_t x = 0; x < 120; ++x) {
        const bool light = (y / 24) * 5 + x / 24 < 6;
        unsigned char* pixel = &page[y * kStride + x * 3];
        pixel[0] = light ? 250 : 0;
        pixel[1] = light ? 200 : 0;
        pixel[2] = light ? 100 : 0;
      }
    }
    CImageBkgRemoval engine;
    engine.Create(0, 150, 4);
    // This size query confirms that the engine uses the stride the test drew with: 123 * 3 = 369,
    // rounded up to 372. With another stride the blocks would be read from the wrong places.
    EXPECT_EQ(engine.Apply(kWidth, kHeight, 24, page.data(), nullptr), kStride * kHeight);
    // L = 204 - 60 / 8 = 204 - 7 = 197, and 58 * 100 / 105 = 55.2 gives 55.
    EXPECT_EQ(engine.CalcAutoBackgroundLevel(24, kWidth, kHeight, 24, page.data()), 55)
        << "outside " << outside;
  }
}

struct MidToneCase {
  unsigned char midTone;
  int strength;
};

std::ostream& operator<<(std::ostream& out, const MidToneCase& c) {
  return out << "mid-tone " << int{c.midTone};
}

class DetectionMidTone : public ::testing::TestWithParam<MidToneCase> {};

TEST_P(DetectionMidTone, ScalesTheStrengthToIt) {
  GreyPage page(64, 64, 220);
  CImageBkgRemoval engine;
  engine.setMidToneValue(GetParam().midTone);
  EXPECT_EQ(page.level(engine), GetParam().strength);
}

// L is 220 throughout, so the strength is 35 * 100 / (255 - m): 63.6 rounds to 64 for 200, 13.7 to
// 14 for 0, and 230 gives 140, clamped to 100. At 255 the divisor would be 0, and the expected
// answer is -100. Grey 220 still counts as highlight under mid-tone 230, so that limit does not
// follow the mid-tone.
INSTANTIATE_TEST_SUITE_P(Cases, DetectionMidTone,
                         ::testing::Values(MidToneCase{150, 33}, MidToneCase{200, 64},
                                           MidToneCase{254, 100},  // clamped
                                           MidToneCase{0, 14}, MidToneCase{255, -100},
                                           MidToneCase{220, 100},  // white point at m
                                           MidToneCase{230, 100}));

TEST(Detection, LeavesTheObjectAlone) {
  EngineProbe engine;
  ASSERT_TRUE(engine.Create(10, 150, 1));
  // The mark shows whether the table is still the same one afterwards; tableBuilt alone could not
  // tell a rebuilt table from an untouched one.
  engine.poisonTable();
  GreyPage page(64, 64, 220);
  EXPECT_EQ(page.level(engine), 33);
  EXPECT_EQ(engine.getBackgroundStrength(), 10);
  EXPECT_EQ(engine.getMidToneValue(), 150U);
  EXPECT_TRUE(engine.tableBuilt());
  EXPECT_TRUE(engine.tablePoisoned());
  EXPECT_EQ(page.bytes, std::vector<unsigned char>(64 * 64, 220));
}

// 300 x 300 pixels alternating 190 and 250 in one block: variance 900, so
// no background block.  Its sum of squares (4.4e9) does not fit 32 bits;
// wrapped, it would pass for variance 0 and propose 33.
TEST(LargeBlocks, SumsOfSquaresDoNotWrap) {
  GreyPage page(300, 300);
  page.fill(
      [](std::uint32_t x, std::uint32_t y) -> unsigned char { return (x + y) % 2 ? 250 : 190; });
  EXPECT_EQ(page.level(300), 0);
  // This sum of squares, 45000 * (40000 + 57600) = 4.39e9, does not fit 32 bits either, but the
  // variance is 400 and the block must count. Rejecting large blocks outright would therefore fail
  // here.
  GreyPage near(300, 300);
  near.fill(
      [](std::uint32_t x, std::uint32_t y) -> unsigned char { return (x + y) % 2 ? 240 : 200; });
  EXPECT_EQ(near.level(300), 33);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NUV_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
// The __has_feature calls sit in a nested #if because a preprocessor without that macro cannot
// parse them, even behind a defined() test on the same line.
#define NUV_UNDER_SANITIZER 1
#endif
#endif

#ifndef NUV_UNDER_SANITIZER
// 65535 x 65535 blocks of one pixel need about 100 GB of counters.  In a
// child limited to 1 GB of address space the allocation fails for certain,
// and the failure must come out as std::bad_alloc before any pixel is read.
[[noreturn]] void detectUnderAddressSpaceLimit() {
  // Soft and hard limit are both lowered, and a process without privileges cannot raise the hard
  // one again. This therefore has to run in a child, not in the test process.
  const rlimit limit{1UL << 30, 1UL << 30};
  // The exit codes separate the outcomes: 0 for std::bad_alloc, 1 for a call that returned, 2 for
  // a limit that could not be set. _Exit ends the child without running exit handlers or static
  // destructors.
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  unsigned char pixel = 220;
  CImageBkgRemoval engine;
  try {
    // 65535 * 65535 = 4294836225 still fits 32 bits, so the size is not rejected as 65536 x 65536
    // is, and the call gets as far as the allocation. Only one byte stands behind the pointer.
    engine.CalcAutoBackgroundLevel(1, 65535, 65535, 8, &pixel);
  } catch (const std::bad_alloc&) {
    std::_Exit(0);
  }
  std::_Exit(1);
}
#endif

TEST(CounterAllocation, FailureLeavesAsBadAlloc) {
#ifdef NUV_UNDER_SANITIZER
  GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
#else
  // In this style the child starts the test program afresh and runs up to the statement below,
  // instead of continuing from a plain fork of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(detectUnderAddressSpaceLimit(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
