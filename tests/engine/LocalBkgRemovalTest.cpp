// Local-background whitening on drawn pages whose right answer is known:
// paper, ink bars, a photo and a tint box under even light, a linear light
// gradient and a gutter's shadow; and a page without paper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ImageBkgRemoval.h"
#include "LocalBkgRemoval.h"

namespace {

constexpr std::uint32_t kBadArguments = 0xFFFFFFFFU;
constexpr double kPaperTone = 235;
constexpr double kInkTone = 30;

// What lies where on a page, in page coordinates 0..1, and the light on it.
struct Scene {
  std::function<double(double, double)> light = [](double, double) { return 1.0; };
  bool photo = false;
  bool tintBox = false;
};

enum class Region { kPaper, kInk, kPhoto, kTint };

// Ink bars like words on lines, at fixed places on the page whatever the
// resolution: 0.08 x 0.02 of the page, on lines 0.05 apart.
Region regionAt(const Scene& scene, double u, double v) {
  if (scene.photo && u > 0.55 && u < 0.9 && v > 0.1 && v < 0.4) return Region::kPhoto;
  if (scene.tintBox && u > 0.1 && u < 0.4 && v > 0.6 && v < 0.8) return Region::kTint;
  const double line = std::fmod(v, 0.05);
  const double word = std::fmod(u, 0.11);
  if (u > 0.06 && u < 0.94 && line > 0.02 && line < 0.04 && word > 0.02) return Region::kInk;
  return Region::kPaper;
}

double reflectanceAt(Region region, double u, double v) {
  switch (region) {
    case Region::kInk:
      return kInkTone;
    case Region::kTint:
      return 190;
    case Region::kPhoto:
      return 130 + 80 * std::sin(u * 47) * std::cos(v * 31);
    case Region::kPaper:
      break;
  }
  return kPaperTone;
}

// A fixed pseudo-random noise of -3..3 per pixel.
int noiseAt(std::uint32_t x, std::uint32_t y) {
  std::uint32_t h = x * 73856093U ^ y * 19349663U;
  h ^= h >> 13;
  h *= 0x5bd1e995U;
  h ^= h >> 15;
  return static_cast<int>(h % 7) - 3;
}

struct Page {
  std::uint32_t width;
  std::uint32_t height;
  unsigned bits;
  std::vector<unsigned char> pixels;  // row alignment 1
  std::vector<Region> regions;
  std::vector<double> light;

  std::size_t bytesPerPixel() const { return bits / 8; }
};

// A page of `inches` x 1.25 inches at `dpi`; colour pages have a cream
// paper and keep the same luminance.
Page drawPage(const Scene& scene, double inches, std::uint32_t dpi, unsigned bits) {
  Page page;
  page.width = static_cast<std::uint32_t>(inches * dpi);
  page.height = static_cast<std::uint32_t>(inches * 1.25 * dpi);
  page.bits = bits;
  page.pixels.resize(std::size_t{page.width} * page.height * page.bytesPerPixel());
  page.regions.resize(std::size_t{page.width} * page.height);
  page.light.resize(page.regions.size());
  for (std::uint32_t y = 0; y < page.height; ++y) {
    for (std::uint32_t x = 0; x < page.width; ++x) {
      const double u = (x + 0.5) / page.width;
      const double v = (y + 0.5) / page.height;
      const std::size_t at = std::size_t{y} * page.width + x;
      page.regions[at] = regionAt(scene, u, v);
      page.light[at] = scene.light(u, v);
      const double tone = reflectanceAt(page.regions[at], u, v) * page.light[at];
      const int grey = std::clamp(static_cast<int>(std::lround(tone)) + noiseAt(x, y), 0, 255);
      if (bits == 8) {
        page.pixels[at] = static_cast<unsigned char>(grey);
      } else {
        page.pixels[3 * at] = static_cast<unsigned char>(std::min(grey + 6, 255));
        page.pixels[3 * at + 1] = static_cast<unsigned char>(grey);
        page.pixels[3 * at + 2] = static_cast<unsigned char>(std::max(grey - 12, 0));
      }
    }
  }
  return page;
}

CLocalBkgRemoval estimate(const Page& page, std::uint32_t dpi) {
  CLocalBkgRemoval local;
  EXPECT_TRUE(
      local.EstimateBackground(page.width, page.height, page.bits, page.pixels.data(), 1, dpi));
  return local;
}

std::vector<unsigned char> whitenLocally(const CLocalBkgRemoval& local, const Page& page) {
  std::vector<unsigned char> out(page.pixels.size());
  EXPECT_EQ(local.Apply(0, page.height, page.pixels.data(), out.data()), out.size());
  return out;
}

std::vector<unsigned char> whitenGlobally(const Page& page, int strength) {
  CImageBkgRemoval engine;
  std::vector<unsigned char> out = page.pixels;
  if (engine.Create(strength, 150, 1)) {
    engine.Apply(page.width, page.height, page.bits, out.data(), out.data());
  }
  return out;
}

// Share of the pixels of `region` whose every channel is at least 250.
double whiteShare(const Page& page, const std::vector<unsigned char>& out, Region region) {
  std::size_t white = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < page.regions.size(); ++i) {
    if (page.regions[i] != region) continue;
    ++count;
    bool isWhite = true;
    for (std::size_t c = 0; c < page.bytesPerPixel(); ++c) {
      isWhite = isWhite && out[i * page.bytesPerPixel() + c] >= 250;
    }
    white += isWhite ? 1 : 0;
  }
  return count == 0 ? 0.0 : static_cast<double>(white) / static_cast<double>(count);
}

TEST(LocalBkgRemoval, RefusesBadArguments) {
  std::vector<unsigned char> rows(64 * 64 * 3, 200);
  struct Case {
    const char* what;
    std::uint32_t width, height;
    unsigned bits;
    const unsigned char* src;
    unsigned alignment;
  };
  const Case cases[] = {
      {"null rows", 64, 64, 8, nullptr, 1},
      {"width 0", 0, 64, 8, rows.data(), 1},
      {"height 0", 64, 0, 8, rows.data(), 1},
      {"16 bits", 64, 64, 16, rows.data(), 1},
      {"32 bits", 16, 64, 32, rows.data(), 1},
      {"row alignment 0", 64, 64, 8, rows.data(), 0},
      {"row bytes past 32 bits", 0x80000000U, 1, 24, rows.data(), 1},
      {"page bytes past 32 bits", 0x10000U, 0x10000U, 8, rows.data(), 1},
  };
  for (const Case& c : cases) {
    CLocalBkgRemoval local;
    EXPECT_FALSE(local.EstimateBackground(c.width, c.height, c.bits, c.src, c.alignment, 300))
        << c.what;
    EXPECT_FALSE(local.hasEstimate()) << c.what;
    EXPECT_EQ(local.proposedStrength(), CImageBkgRemoval::BAD_BACKGROUND_STRENGTH_VALUE) << c.what;
    EXPECT_EQ(local.Apply(0, 1, rows.data(), rows.data()), kBadArguments) << c.what;
  }

  // A refused estimate also drops the map of an earlier one.
  CLocalBkgRemoval local;
  ASSERT_TRUE(local.EstimateBackground(64, 64, 8, rows.data(), 1, 300));
  EXPECT_FALSE(local.EstimateBackground(64, 64, 8, nullptr, 1, 300));
  EXPECT_FALSE(local.hasEstimate());
}

TEST(LocalBkgRemoval, ApplyChecksItsRowsAndStrength) {
  // Width 5 grey, alignment 4: stride 8.
  std::vector<unsigned char> rows(8 * 10, 220);
  CLocalBkgRemoval local;
  ASSERT_TRUE(local.EstimateBackground(5, 10, 8, rows.data(), 4, 300));
  std::vector<unsigned char> out(rows.size(), 0xAA);
  EXPECT_EQ(local.Apply(0, 10, rows.data(), nullptr), 80U) << "size query";
  EXPECT_EQ(local.Apply(0, 10, rows.data(), out.data()), 0U) << "strength 0: no table";
  EXPECT_EQ(out, std::vector<unsigned char>(out.size(), 0xAA));

  EXPECT_FALSE(local.Create(0, 150));
  ASSERT_TRUE(local.Create(250, 150));
  EXPECT_EQ(local.getBackgroundStrength(), 100) << "clamped like the global engine";
  EXPECT_EQ(local.Apply(0, 0, rows.data(), out.data()), kBadArguments) << "no rows";
  EXPECT_EQ(local.Apply(10, 1, rows.data(), out.data()), kBadArguments) << "past the page";
  EXPECT_EQ(local.Apply(4, 7, rows.data(), out.data()), kBadArguments) << "runs past the page";
  EXPECT_EQ(local.Apply(0, 1, nullptr, out.data()), kBadArguments) << "null rows";
  EXPECT_EQ(out, std::vector<unsigned char>(out.size(), 0xAA));

  // Rows 3..5 only, and not their fill bytes.
  EXPECT_EQ(local.Apply(3, 3, rows.data() + 3 * 8, out.data() + 3 * 8), 24U);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool written = i >= 24 && i < 48 && i % 8 < 5;
    EXPECT_EQ(out[i], written ? 255 : 0xAA) << "byte " << i;
  }
}

// Under even light the page has one paper tone: every pixel, photo and
// tint box included, gets exactly the global curve, and automatic mode
// keeps the global curve.
TEST(LocalBkgRemoval, EvenLightGivesTheGlobalCurve) {
  Scene scene;
  scene.photo = true;
  scene.tintBox = true;
  for (const unsigned bits : {8U, 24U}) {
    const Page page = drawPage(scene, 4, 150, bits);
    CLocalBkgRemoval local = estimate(page, 150);
    ASSERT_TRUE(local.hasPaperMap());
    EXPECT_FALSE(local.suggestsLocal()) << bits << " bits";
    for (const int strength : {local.proposedStrength(), 60, -20}) {
      ASSERT_TRUE(local.Create(strength, 150));
      EXPECT_EQ(whitenLocally(local, page), whitenGlobally(page, strength))
          << bits << " bits, strength " << strength;
    }
  }
}

// Automatic mode wants the local pass only where the global curve, at the
// strength the global detection proposes, leaves paper grey: a gentle
// falloff of the light keeps the global curve, which whitens it, and a
// deep one takes the local pass.
TEST(LocalBkgRemoval, OnlyShadeTheGlobalCurveCannotWhitenSuggestsLocal) {
  struct Case {
    double falloff;  // how much darker the far side of the page is lit
    bool local;
  };
  for (const Case c : {Case{0.0, false}, Case{0.04, false}, Case{0.06, false}, Case{0.12, true},
                       Case{0.35, true}}) {
    Scene scene;
    scene.light = [&](double u, double) { return 1.0 - c.falloff * u; };
    const Page page = drawPage(scene, 4, 150, 8);
    const CLocalBkgRemoval local = estimate(page, 150);
    ASSERT_TRUE(local.hasPaperMap());
    EXPECT_EQ(local.suggestsLocal(), c.local) << "falloff " << c.falloff;
    CImageBkgRemoval detection;
    std::vector<unsigned char> rows = page.pixels;
    const int strength = CImageBkgRemoval::detectedStrength(detection.CalcAutoBackgroundLevel(
        CImageBkgRemoval::DEFAULT_BLOCK_SIZE, page.width, page.height, 8, rows.data()));
    const double white = whiteShare(page, whitenGlobally(page, strength), Region::kPaper);
    if (c.local) {
      EXPECT_LT(white, 0.99) << "falloff " << c.falloff;
    } else {
      EXPECT_GE(white, 0.99) << "falloff " << c.falloff;
    }
  }
}

// The proposed strength comes from the paper alone: a photo and a tint box
// on the page change it by at most a level, and it whitens the paper while
// the tint box keeps a tone.
TEST(LocalBkgRemoval, PhotosAndTintBoxesDoNotVote) {
  Scene plain;
  Scene busy;
  busy.photo = true;
  busy.tintBox = true;
  const Page plainPage = drawPage(plain, 4, 150, 8);
  const Page busyPage = drawPage(busy, 4, 150, 8);
  const CLocalBkgRemoval plainMap = estimate(plainPage, 150);
  CLocalBkgRemoval busyMap = estimate(busyPage, 150);
  EXPECT_NEAR(busyMap.proposedStrength(), plainMap.proposedStrength(), 1);
  ASSERT_TRUE(busyMap.Create(busyMap.proposedStrength(), 150));
  const std::vector<unsigned char> out = whitenLocally(busyMap, busyPage);
  EXPECT_GE(whiteShare(busyPage, out, Region::kPaper), 0.99);
  EXPECT_EQ(whiteShare(busyPage, out, Region::kTint), 0.0);
}

struct ShadeCase {
  const char* name;
  std::function<double(double, double)> light;
};

class LocalBkgRemovalInShade : public ::testing::TestWithParam<ShadeCase> {};

// Paper in shade becomes white like the lit paper; ink in shade is lifted
// by the light its place lost, no more: it lands near the tone the same
// ink has where the page is lit.
TEST_P(LocalBkgRemovalInShade, WhitensThePaperAndKeepsTheInk) {
  Scene scene;
  scene.light = GetParam().light;
  for (const unsigned bits : {8U, 24U}) {
    const Page page = drawPage(scene, 4, 150, bits);
    CLocalBkgRemoval local = estimate(page, 150);
    ASSERT_TRUE(local.hasPaperMap());
    EXPECT_TRUE(local.suggestsLocal());
    // The tone that the best-lit tenth of the paper reaches.
    EXPECT_LE(local.referencePaperTone(), kPaperTone);
    EXPECT_GE(local.referencePaperTone(), kPaperTone * 0.93);

    const int strength = local.proposedStrength();
    ASSERT_TRUE(local.Create(strength, 150));
    const std::vector<unsigned char> out = whitenLocally(local, page);
    EXPECT_GE(whiteShare(page, out, Region::kPaper), 0.99) << bits << " bits";

    const std::vector<unsigned char> global = whitenGlobally(page, strength);
    EXPECT_LT(whiteShare(page, global, Region::kPaper), 0.9) << "the shade needs the map";

    // Green channel (or grey) of the ink, by the light on it.
    double litInk = 0;
    double shadedInk = 0;
    std::size_t lit = 0;
    std::size_t shaded = 0;
    for (std::size_t i = 0; i < page.regions.size(); ++i) {
      if (page.regions[i] != Region::kInk) continue;
      const double tone = out[i * page.bytesPerPixel() + (bits == 8 ? 0 : 1)];
      if (page.light[i] > 0.95) {
        litInk += tone;
        ++lit;
      } else if (page.light[i] < 0.6) {
        shadedInk += tone;
        ++shaded;
      }
    }
    ASSERT_GT(lit, 0U);
    ASSERT_GT(shaded, 0U);
    litInk /= static_cast<double>(lit);
    shadedInk /= static_cast<double>(shaded);
    EXPECT_NEAR(shadedInk, litInk, 8) << bits << " bits";
    EXPECT_NEAR(litInk, kInkTone, 2) << "lit ink keeps its tone";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Light, LocalBkgRemovalInShade,
    ::testing::Values(ShadeCase{"LinearGradient", [](double u, double) { return 1.0 - 0.5 * u; }},
                      ShadeCase{"GutterBand",
                                [](double u, double) {
                                  const double d = (u - 0.5) / 0.15;
                                  return 1.0 - 0.65 * std::exp(-d * d);
                                }},
                      // Light that rises from the page's edges is no hole in
                      // the paper, though it is darker than what lies inwards
                      // along both rows and columns.
                      ShadeCase{"GutterAtTheEdge",
                                [](double u, double) {
                                  const double d = u / 0.12;
                                  return 1.0 - 0.65 * std::exp(-d * d);
                                }},
                      ShadeCase{"DarkCorner",
                                [](double u, double v) { return 1.0 - 0.5 * (1 - u) * (1 - v); }}),
    [](const ::testing::TestParamInfo<ShadeCase>& param) { return std::string(param.param.name); });

// A small scan whose gutter falls steeply to its edge: at 150 dpi the
// light rises by tens of levels across each cell of the flank, and those
// cells are still paper; beyond the outermost block centre the shade goes
// on deepening.  The paper of the flank (where the light is 45 to 90% of
// the lit page's) turns white like the rest, and the shade does not raise
// the proposed strength above the evenly lit page's (paper left under-lifted
// at the edge would pull the white point down and erase faint marks).
TEST(LocalBkgRemoval, SteepShadeAtASmallScansEdgeIsPaper) {
  Scene scene;
  scene.light = [](double u, double) {
    const double d = u / 0.07;
    return 1.0 - 0.6 * std::exp(-d * d);
  };
  for (const unsigned bits : {8U, 24U}) {
    for (const std::uint32_t dpi : {150U, 300U}) {
      const Page page = drawPage(scene, 2.4, dpi, bits);
      CLocalBkgRemoval local = estimate(page, dpi);
      ASSERT_TRUE(local.hasPaperMap());
      ASSERT_TRUE(local.Create(local.proposedStrength(), 150));
      const std::vector<unsigned char> out = whitenLocally(local, page);
      std::size_t flank = 0;
      std::size_t white = 0;
      for (std::size_t i = 0; i < page.regions.size(); ++i) {
        if (page.regions[i] != Region::kPaper || page.light[i] < 0.45 || page.light[i] > 0.9) {
          continue;
        }
        ++flank;
        bool isWhite = true;
        for (std::size_t c = 0; c < page.bytesPerPixel(); ++c) {
          isWhite = isWhite && out[i * page.bytesPerPixel() + c] >= 250;
        }
        white += isWhite ? 1U : 0U;
      }
      ASSERT_GT(flank, 0U);
      const double flankWhite = static_cast<double>(white) / static_cast<double>(flank);
      const double paperWhite = whiteShare(page, out, Region::kPaper);
      const int even = estimate(drawPage(Scene{}, 2.4, dpi, bits), dpi).proposedStrength();
      const std::string where = std::to_string(bits) + " bits, " + std::to_string(dpi) + " dpi";
      EXPECT_GE(flankWhite, 0.98) << where;
      EXPECT_GE(paperWhite, 0.99) << where;
      EXPECT_LE(local.proposedStrength(), even + 4) << where;
    }
  }
}

// Shade does not raise the proposed strength: the paper in it is lifted to
// where the lit paper lies, noise included, even where the light bends
// fastest (the flanks and the bottom of a gutter), so the white point that
// suits the lit paper whitens it too, and faint marks on the lit paper keep
// the tones they have on an evenly lit page.
TEST(LocalBkgRemoval, ShadeDoesNotRaiseTheStrength) {
  Scene even;
  Scene gutter;
  gutter.light = [](double u, double) {
    const double d = (u - 0.35) / 0.15;
    return 1.0 - 0.65 * std::exp(-d * d);
  };
  for (const std::uint32_t dpi : {150U, 300U}) {
    const CLocalBkgRemoval evenMap = estimate(drawPage(even, 4, dpi, 8), dpi);
    const CLocalBkgRemoval gutterMap = estimate(drawPage(gutter, 4, dpi, 8), dpi);
    EXPECT_LE(gutterMap.proposedStrength(), evenMap.proposedStrength() + 2) << dpi << " dpi";
  }
}

// The same page at 150, 300 and 600 dpi: the same map, the same strength.
TEST(LocalBkgRemoval, StrengthDoesNotDependOnTheResolution) {
  Scene scene;
  scene.photo = true;
  scene.light = [](double u, double v) { return 1.0 - 0.3 * u * v; };
  std::vector<int> strengths;
  for (const std::uint32_t dpi : {150U, 300U, 600U}) {
    const Page page = drawPage(scene, 3, dpi, 8);
    const CLocalBkgRemoval local = estimate(page, dpi);
    ASSERT_TRUE(local.hasPaperMap());
    EXPECT_EQ(local.mapColumns(), estimate(drawPage(scene, 3, 150, 8), 150).mapColumns()) << dpi;
    strengths.push_back(local.proposedStrength());
  }
  EXPECT_LE(*std::max_element(strengths.begin(), strengths.end()) -
                *std::min_element(strengths.begin(), strengths.end()),
            2);
}

// A page without paper gets the global curve and the global proposal.
TEST(LocalBkgRemoval, NoPaperFallsBackToTheGlobalCurve) {
  Page page;
  page.width = 300;
  page.height = 400;
  page.bits = 8;
  page.pixels.resize(std::size_t{page.width} * page.height);
  for (std::uint32_t y = 0; y < page.height; ++y) {
    for (std::uint32_t x = 0; x < page.width; ++x) {
      page.pixels[std::size_t{y} * page.width + x] = static_cast<unsigned char>(
          128 + 30 * noiseAt(x, y) + static_cast<int>((x * 7 + y * 3) % 40));
    }
  }
  CLocalBkgRemoval local = estimate(page, 150);
  EXPECT_FALSE(local.hasPaperMap());
  EXPECT_FALSE(local.suggestsLocal());
  EXPECT_EQ(local.paperTones(), nullptr);
  CImageBkgRemoval engine;
  EXPECT_EQ(local.proposedStrength(),
            engine.CalcAutoBackgroundLevel(32, page.width, page.height, 8, page.pixels.data()));
  ASSERT_TRUE(local.Create(45, 150));
  EXPECT_EQ(whitenLocally(local, page), whitenGlobally(page, 45));
}

TEST(LocalBkgRemoval, CopiesOwnTheirMap) {
  Scene scene;
  scene.light = [](double u, double) { return 1.0 - 0.5 * u; };
  const Page page = drawPage(scene, 4, 150, 8);
  CLocalBkgRemoval original = estimate(page, 150);
  ASSERT_TRUE(original.Create(30, 150));
  const CLocalBkgRemoval copy = original;
  CLocalBkgRemoval assigned;
  assigned = original;
  const std::vector<unsigned char> expected = whitenLocally(original, page);
  original = CLocalBkgRemoval();
  EXPECT_FALSE(original.hasEstimate());
  EXPECT_EQ(whitenLocally(copy, page), expected);
  EXPECT_EQ(whitenLocally(assigned, page), expected);
  ASSERT_NE(copy.paperTones(), nullptr);
  EXPECT_EQ(copy.mapColumns() * copy.mapBlockSize() >= page.width, true);
}

}  // namespace
