// The preview's use of the engine: the strength it proposes, the pixels it
// whitens and the white points it marks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Whitening.h"

namespace nuv {
namespace preview {
namespace {

imageio::Page UniformGrey(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
  imageio::Page page = imageio::MakePage(width, height, imageio::PixelFormat::Grey8, 0);
  std::fill(page.pixels.begin(), page.pixels.end(), value);
  return page;
}

// For 220 the level is 100 x 35 / 105 = 33.3, rounded to 33. The greys 150 and 149 lie on either
// side of the limit: the first still gets a strength, the second is refused.
TEST(ProposedStrength, IsTheDetectionsLevelAndZeroWhenItRefusesThePage) {
  EXPECT_EQ(ProposedStrength(UniformGrey(64, 64, 220)), 33);
  EXPECT_EQ(ProposedStrength(UniformGrey(64, 64, 150)), 71);
  EXPECT_EQ(ProposedStrength(UniformGrey(64, 64, 149)), 0);
  EXPECT_EQ(ProposedStrength(UniformGrey(20, 40, 220)), 0);  // narrower than one block
}

// The channels differ so that their plain mean cannot pass for the luminance: a mean of 183 would
// give 100 x 72 / 105 = 68.6, so 69.
TEST(ProposedStrength, ReadsColourPagesByLuminance) {
  imageio::Page page = imageio::MakePage(64, 64, imageio::PixelFormat::Rgb24, 0);
  for (std::size_t i = 0; i < page.pixels.size(); i += 3) {
    page.pixels[i] = 250;  // luminance 204
    page.pixels[i + 1] = 200;
    page.pixels[i + 2] = 100;
  }
  // L = 204: 100 x 51 / 105 = 48.6.
  EXPECT_EQ(ProposedStrength(page), 49);
}

TEST(WhitenedCopy, MapsGreyAndColourPixelsThroughTheEngine) {
  imageio::Page grey = imageio::MakePage(4, 1, imageio::PixelFormat::Grey8, 0);
  grey.pixels = {0, 150, 200, 250};
  EXPECT_EQ(WhitenedCopy(grey, 10).pixels, (std::vector<std::uint8_t>{0, 150, 205, 255}));

  imageio::Page colour = imageio::MakePage(2, 1, imageio::PixelFormat::Rgb24, 0);
  colour.pixels = {250, 180, 100, 250, 250, 20};
  // The channels of a pixel rise by one common amount, which keeps their differences until one
  // reaches the top: 4 for the first pixel, 8 for the second, where 250 + 8 stops at 255.
  EXPECT_EQ(WhitenedCopy(colour, 10).pixels,
            (std::vector<std::uint8_t>{254, 184, 104, 255, 255, 28}));
}

TEST(WhitenedCopy, StrengthZeroLeavesThePageAsItIs) {
  imageio::Page grey = imageio::MakePage(3, 1, imageio::PixelFormat::Grey8, 0);
  grey.pixels = {12, 200, 250};
  EXPECT_EQ(WhitenedCopy(grey, 0).pixels, grey.pixels);
}

TEST(ToneTables, WhitePointsFollowTheStrength) {
  EXPECT_FALSE(ToneTableFor(0).has_value());
  for (int strength = kLowestStrength; strength <= kHighestStrength; ++strength) {
    // Strength 0 has no table, as checked above, so the assertion below would fail for it.
    if (strength == 0) continue;
    const auto table = ToneTableFor(strength);
    ASSERT_TRUE(table.has_value()) << strength;
    // W = 255 - (D s + 50) / 100, D = 105, clamped; negative strengths
    // leave the identity, whose only white level is 255.
    const int expected = strength < 0 ? 255 : 255 - (105 * strength + 50) / 100;
    EXPECT_EQ(WhitePointOf(*table), expected) << strength;
  }
  // Fixed results that do not depend on the formula in the loop. Strength 10 gives (1050 + 50) /
  // 100 = 11, so 244; strength 99 gives 10445 / 100, cut to 104, so 151.
  const struct {
    int strength, whitePoint;
  } worked[] = {{10, 244}, {1, 254}, {50, 202}, {99, 151}, {100, 150}};
  for (const auto& w : worked) EXPECT_EQ(WhitePointOf(*ToneTableFor(w.strength)), w.whitePoint);
}

}  // namespace
}  // namespace preview
}  // namespace nuv
