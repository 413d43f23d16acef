// Apply: worked pixels, results, fill bytes and in-place use.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "EngineProbe.h"
#include "ImageBkgRemoval.h"

namespace {

// Runs CImageBkgRemoval::Apply on small buffers and compares both its return value and the bytes
// left behind. An engine is set up by Create or a setter; Apply then converts the pixels and
// returns stride times height, or returns that size alone when the destination is null. An engine
// with no setup returns 0, and bad arguments return the value below. Many destinations start as
// 0xAA, so bytes that were not written can be told from converted ones. Case structs print through
// their stream operators when a test fails.
constexpr std::uint32_t kBadArguments = CImageBkgRemoval::APPLY_BAD_ARGUMENTS;

using Rgb = std::array<unsigned char, 3>;

// Mid-tone 150 and strength 10: white point 244.
class ApplyStrength10 : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the body can rely on a
  // configured engine.
  void SetUp() override { ASSERT_TRUE(engine.Create(10, 150, 1)); }
  CImageBkgRemoval engine;
};

// Values up to the mid-tone stay, and the range above it is stretched so that the white point
// lands on 255. 200 becomes 150 + 50 * 105 / 94 = 205.8, cut to 205; 250 lies past 244 and becomes
// 255.
TEST_F(ApplyStrength10, GreyRow) {
  std::vector<unsigned char> src = {0, 150, 200, 250};
  std::vector<unsigned char> dst(4, 0xAA);
  EXPECT_EQ(engine.Apply(4, 1, 8, src.data(), dst.data()), 4U);
  EXPECT_EQ(dst, (std::vector<unsigned char>{0, 150, 205, 255}));
}

struct PixelCase {
  int strength;
  Rgb in;
  Rgb out;
};

// The int{} conversion prints numbers; an unsigned char would be streamed as a character.
std::ostream& operator<<(std::ostream& out, const PixelCase& c) {
  return out << "strength " << c.strength << ", pixel " << int{c.in[0]} << " " << int{c.in[1]}
             << " " << int{c.in[2]};
}

class ApplyColourPixel : public ::testing::TestWithParam<PixelCase> {};

TEST_P(ApplyColourPixel, MovesAllChannelsByTheLuminanceChange) {
  const PixelCase& c = GetParam();
  CImageBkgRemoval engine;
  ASSERT_TRUE(engine.Create(c.strength, 150, 1));
  Rgb src = c.in;
  // 0xAA is 170, which none of the cases expects, so a channel left unwritten fails the
  // comparison.
  Rgb dst = {0xAA, 0xAA, 0xAA};
  EXPECT_EQ(engine.Apply(1, 1, 24, src.data(), dst.data()), 3U);
  EXPECT_EQ(dst, c.out);
  EXPECT_EQ(src, c.in);
}

// One common gain is added to the three channels: 4 for 250, 180, 100, and 8 for 250, 250, 20,
// where 258 clamps to 255 and 20 becomes 28. A luminance that ends at 255 or 0 sets the whole
// pixel white or black instead. That is why 255, 255, 251 loses its tint, and why 100, 200, 30
// turns white at strength 100. The pixel 0, 1, 0 survives, so its luminance must round up to 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyColourPixel,
    ::testing::Values(PixelCase{10, {200, 200, 200}, {205, 205, 205}},
                      PixelCase{10, {250, 180, 100}, {254, 184, 104}},
                      PixelCase{10, {250, 250, 20}, {255, 255, 28}},  // two channels clamp
                      PixelCase{10, {240, 240, 235}, {250, 250, 245}},
                      PixelCase{10, {255, 255, 251}, {255, 255, 255}},
                      PixelCase{10, {0, 0, 1}, {0, 0, 0}},
                      PixelCase{10, {0, 10, 200}, {0, 10, 200}},        // Y 35, below the mid-tone
                      PixelCase{100, {100, 200, 30}, {255, 255, 255}},  // Y 157
                      // The identity table still snaps Y 255 and Y 0.
                      PixelCase{-1, {255, 255, 251}, {255, 255, 255}},
                      PixelCase{-100, {1, 0, 1}, {0, 0, 0}}, PixelCase{-50, {0, 1, 0}, {0, 1, 0}},
                      PixelCase{-50, {128, 128, 128}, {128, 128, 128}}));

// Five 24-bit pixels take 15 bytes, padded to 16 by alignment 4, and 3 rows make 48. At 8 bits the
// row is padded from 5 to 8, which makes 24.
TEST(ApplySizeQuery, AnswersStrideTimesHeightEvenWithoutTable) {
  unsigned char src[64] = {};
  CImageBkgRemoval unconfigured;
  EngineProbe configured;
  unconfigured.Create(0, 150, 4);
  configured.Create(10, 150, 4);
  configured.setMidToneValue(160);  // stale, and the query must not build it
  EXPECT_EQ(unconfigured.Apply(5, 3, 24, src, nullptr), 48U);
  EXPECT_EQ(configured.Apply(5, 3, 24, src, nullptr), 48U);
  EXPECT_FALSE(configured.tableBuilt());
  EXPECT_EQ(configured.Apply(5, 3, 8, src, nullptr), 24U);
}

// A width or height of 0 is rejected, so 0 is never a real size and can stand for an engine with
// nothing to do.
TEST(ApplyUnconfigured, ReturnsZeroAndWritesNothing) {
  CImageBkgRemoval engine;
  std::vector<unsigned char> src(16, 200);
  std::vector<unsigned char> dst(16, 0xAA);
  EXPECT_EQ(engine.Apply(4, 4, 8, src.data(), dst.data()), 0U);
  EXPECT_EQ(dst, std::vector<unsigned char>(16, 0xAA));
}

// A setter alone, without Create, is enough for Apply to convert. The results 1 and 205 match
// those of Create(10, 150, 1), here with one byte as both source and destination.
TEST(ApplyStaleTable, BuildsItBeforeConverting) {
  EngineProbe engine;
  engine.setBackgroundStrength(10);
  ASSERT_FALSE(engine.tableBuilt());
  unsigned char pixel = 200;
  EXPECT_EQ(engine.Apply(1, 1, 8, &pixel, &pixel), 1U);
  EXPECT_EQ(pixel, 205);
  EXPECT_TRUE(engine.tableBuilt());
}

// A null destination alone is a valid size query, so the cases with nullDst set combine it with
// another bad argument.
struct BadCall {
  const char* why;
  std::uint32_t width;
  std::uint32_t height;
  unsigned bitsPerPixel;
  bool nullSrc;
  bool nullDst;
  unsigned rowAlignment;
};

std::ostream& operator<<(std::ostream& out, const BadCall& c) {
  return out << c.why;
}

class ApplyRejects : public ::testing::TestWithParam<BadCall> {};

// Nothing is read or written: the buffers are far smaller than the
// geometries that overflow.
TEST_P(ApplyRejects, WithAllBitsSetAndTouchesNothing) {
  const BadCall& c = GetParam();
  CImageBkgRemoval engine;
  // Create is expected to succeed even with alignment 0; it is Apply that turns the value down.
  ASSERT_TRUE(engine.Create(10, 150, c.rowAlignment));
  std::vector<unsigned char> src(64, 200);
  std::vector<unsigned char> dst(64, 0xAA);
  EXPECT_EQ(engine.Apply(c.width, c.height, c.bitsPerPixel, c.nullSrc ? nullptr : src.data(),
                         c.nullDst ? nullptr : dst.data()),
            kBadArguments)
      << c.why;
  EXPECT_EQ(dst, std::vector<unsigned char>(64, 0xAA));
  EXPECT_EQ(src, std::vector<unsigned char>(64, 200));
}

// 65536 x 65536 bytes and 0x20000000 x 8 bits are both 2^32, which 32 bits hold as 0. Unchecked,
// such a page would seem to need no memory at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyRejects,
    ::testing::Values(
        BadCall{"16 bits", 4, 4, 16, false, false, 1},
        BadCall{"32 bits", 4, 4, 32, false, false, 1}, BadCall{"0 bits", 4, 4, 0, false, false, 1},
        BadCall{"1 bit", 4, 4, 1, false, false, 1}, BadCall{"width 0", 0, 4, 8, false, false, 1},
        BadCall{"height 0", 4, 0, 24, false, false, 1},
        BadCall{"null src", 4, 4, 8, true, false, 1},
        BadCall{"null src and dst", 4, 4, 8, true, true, 1},
        BadCall{"16 bits, size query", 4, 4, 16, false, true, 1},
        BadCall{"alignment 0", 4, 4, 8, false, false, 0},
        BadCall{"alignment 0, size query", 4, 4, 24, false, true, 0},
        BadCall{"width x bits wraps", 0x20000000, 1, 8, false, false, 1},
        BadCall{"stride x height wraps", 65536, 65536, 8, false, false, 1},
        BadCall{"stride x height wraps, size query", 65536, 65536, 8, false, true, 1}));

// Rows with fill bytes: the pixels are converted, and neither the fill bytes
// of the source nor anything else reach the fill bytes of the destination.
struct FillCase {
  unsigned bitsPerPixel;
  std::uint32_t width;
  std::uint32_t stride;
};

std::ostream& operator<<(std::ostream& out, const FillCase& c) {
  return out << c.bitsPerPixel << " bits, width " << c.width << ", stride " << c.stride;
}

class ApplyFillBytes : public ::testing::TestWithParam<FillCase> {};

TEST_P(ApplyFillBytes, AreNeverWritten) {
  const FillCase& c = GetParam();
  constexpr std::uint32_t kHeight = 3;
  CImageBkgRemoval engine;
  ASSERT_TRUE(engine.Create(10, 150, 4));
  const std::uint32_t pixelBytes = c.width * c.bitsPerPixel / 8;
  // The source fill 0x55 differs from the destination's 0xAA, so copying whole rows would show up
  // behind the pixels.
  std::vector<unsigned char> src(c.stride * kHeight, 0x55);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t i = 0; i < pixelBytes; ++i) src[y * c.stride + i] = 200;
  }
  std::vector<unsigned char> dst(src.size(), 0xAA);
  EXPECT_EQ(engine.Apply(c.width, kHeight, c.bitsPerPixel, src.data(), dst.data()),
            c.stride * kHeight);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t i = 0; i < c.stride; ++i) {
      EXPECT_EQ(dst[y * c.stride + i], i < pixelBytes ? 205 : 0xAA) << "row " << y << " byte " << i;
    }
  }
}

// These rows have 3, 1, 0 and 1 fill bytes. The strides are written out, not computed, so the
// returned size is checked against independent numbers.
INSTANTIATE_TEST_SUITE_P(Cases, ApplyFillBytes,
                         ::testing::Values(FillCase{8, 5, 8}, FillCase{24, 5, 16},
                                           FillCase{8, 4, 4}, FillCase{24, 1, 4}));

class ApplyInPlace : public ::testing::TestWithParam<unsigned> {};

TEST_P(ApplyInPlace, GivesTheSameBytesAsSeparateBuffers) {
  const unsigned bitsPerPixel = GetParam();
  // With alignment 4 this width leaves fill bytes at both depths: 37 bytes in a stride of 40, and
  // 111 in one of 112.
  constexpr std::uint32_t kWidth = 37;
  constexpr std::uint32_t kHeight = 5;
  CImageBkgRemoval engine;
  ASSERT_TRUE(engine.Create(40, 120, 4));
  // The size query still needs a source that is not null, but one byte is enough for it.
  unsigned char anyByte = 0;
  const std::uint32_t size = engine.Apply(kWidth, kHeight, bitsPerPixel, &anyByte, nullptr);
  // A fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(bitsPerPixel);
  std::vector<unsigned char> src(size);
  for (unsigned char& byte : src) byte = static_cast<unsigned char>(random());
  // The fill bytes of a separate destination keep their contents, so it
  // starts as a copy of the source for the two to be comparable.
  std::vector<unsigned char> separate = src;
  std::vector<unsigned char> inPlace = src;
  ASSERT_EQ(engine.Apply(kWidth, kHeight, bitsPerPixel, src.data(), separate.data()), size);
  ASSERT_EQ(engine.Apply(kWidth, kHeight, bitsPerPixel, inPlace.data(), inPlace.data()), size);
  EXPECT_EQ(inPlace, separate);
  // Without this check, an Apply that changed nothing would pass the comparison above.
  EXPECT_NE(inPlace, src);
}

INSTANTIATE_TEST_SUITE_P(Depths, ApplyInPlace, ::testing::Values(8U, 24U));

}  // namespace
