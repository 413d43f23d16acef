// The command whitens the pages it decoded where they lie, through the
// module's engine classes: the pixels, the strength and the curve must be
// those that the script functions give for the same page, and the page
// must come back in its own memory, not in a second copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "HostBitmap.h"
#include "HostEngine.h"
#include "ModuleEngine.h"
#include "ModuleEngineFixture.h"
#include "PageWhitener.h"
#include "StatusBoard.h"

namespace nuv {
namespace bkgremoval {
namespace {

using host::HostBitmapPtr;

// Paper with noise and text strokes, darkened toward one side by up to
// `shade` (the shade a book's gutter casts), so that the local curve finds
// paper to map and, in shade, a reason to use it.
HostBitmapPtr ShadedPaper(unsigned width, unsigned height, ImageFormat format, unsigned seed,
                          int shade = 60) {
  HostBitmapPtr bitmap(host::CreateHostBitmap(width, height, format, 300));
  const unsigned channels = format == IMAGE_FORMAT_RGB24 ? 3 : 1;
  unsigned char* rows = bitmap->Lock(0, height);
  std::uint32_t state = seed * 2654435761U + 1;
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      state = state * 1664525U + 1013904223U;
      const bool ink = (y / 9) % 4 == 0 && (x / 5) % 3 != 0;
      const int base =
          ink ? 40 : 228 - shade * static_cast<int>(width - x) / static_cast<int>(width);
      for (unsigned c = 0; c < channels; ++c) {
        const int value =
            base + static_cast<int>((state >> (8 + 3 * c)) % 13) - 6 - 4 * static_cast<int>(c);
        rows[std::size_t{y} * bitmap->stride + x * channels + c] =
            static_cast<unsigned char>(value < 0     ? 0
                                       : value > 255 ? 255
                                                     : value);
      }
    }
  }
  bitmap->Unlock(rows);
  return bitmap;
}

std::vector<unsigned char> PixelsOf(const BitmapBuffer& bitmap) {
  const unsigned char* rows = bitmap.Lock(0, bitmap.height);
  std::vector<unsigned char> pixels(rows, rows + std::size_t{bitmap.stride} * bitmap.height);
  bitmap.Unlock(rows);
  return pixels;
}

using InPlaceWhitening = ModuleEngineFixture;

TEST_F(InPlaceWhitening, TheModuleExportsTheEngineClasses) {
  EXPECT_NE(FindModuleEngine(m_state.get()), nullptr);
}

TEST_F(InPlaceWhitening, GivesTheScriptFunctionsPixelsInThePagesOwnMemory) {
  struct Case {
    unsigned width, height;
    ImageFormat format;
    Background background;
    std::optional<int> strength;
    int shade = 60;
  };
  const ImageFormat grey = IMAGE_FORMAT_GRAY8;
  const ImageFormat rgb = IMAGE_FORMAT_RGB24;
  // 1010 rows: strips of 20 and 10 rows left over; 399 rows: one strip;
  // odd widths leave no room for whole vectors at the row ends.
  const Case cases[] = {
      {640, 1010, grey, Background::Global, 40}, {333, 1010, rgb, Background::Global, 40},
      {640, 1010, grey, Background::Global, {}}, {333, 1010, rgb, Background::Global, {}},
      {501, 399, grey, Background::Global, 0},   {501, 399, rgb, Background::Global, -30},
      {7, 3, rgb, Background::Global, 100},      {1200, 1700, grey, Background::Local, 30},
      {1200, 1700, rgb, Background::Local, {}},  {1200, 1700, grey, Background::Auto, {}},
      {1200, 1700, rgb, Background::Auto, 55},   {501, 399, grey, Background::Local, 0},
      {16, 16, grey, Background::Local, {}},     {1200, 1700, rgb, Background::Auto, {}, 0},
  };
  PageWhitener whitener(m_state.get(), m_board);
  unsigned seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                 (c.format == rgb ? " RGB" : " grey") + ", background " +
                 std::to_string(static_cast<int>(c.background)) + ", strength " +
                 (c.strength ? std::to_string(*c.strength) : "auto"));
    ++seed;
    WhitenedPage byScript = whitener.WhitenByScript(
        ShadedPaper(c.width, c.height, c.format, seed, c.shade), c.strength, c.background);
    ASSERT_TRUE(byScript.bitmap);

    HostBitmapPtr page = ShadedPaper(c.width, c.height, c.format, seed, c.shade);
    const BitmapBuffer* memory = page.get();
    WhitenedPage inPlace = whitener.Whiten(std::move(page), c.strength, c.background);
    ASSERT_TRUE(inPlace.bitmap);
    EXPECT_EQ(inPlace.bitmap.get(), memory) << "whitened into a second bitmap";
    EXPECT_FALSE(inPlace.cancelled);
    EXPECT_EQ(inPlace.strength, byScript.strength);
    EXPECT_EQ(inPlace.local, byScript.local);
    EXPECT_TRUE(PixelsOf(*inPlace.bitmap) == PixelsOf(*byScript.bitmap));
  }
}

// The images of a PDF are whitened in the memory they were decoded into.
TEST_F(InPlaceWhitening, PagesInMemoryGetTheScriptFunctionsPixels) {
  PageWhitener whitener(m_state.get(), m_board);
  for (const ImageFormat format : {IMAGE_FORMAT_GRAY8, IMAGE_FORMAT_RGB24}) {
    for (const Background background : {Background::Global, Background::Auto}) {
      SCOPED_TRACE(std::to_string(format) + ", background " +
                   std::to_string(static_cast<int>(background)));
      const WhitenedPage byScript =
          whitener.WhitenByScript(ShadedPaper(900, 1210, format, 7), std::nullopt, background);
      ASSERT_TRUE(byScript.bitmap);
      imageio::Page page = host::PageFromBitmap(*ShadedPaper(900, 1210, format, 7));
      const WhitenedPage inMemory = whitener.WhitenPixels(page, std::nullopt, background);
      EXPECT_EQ(inMemory.strength, byScript.strength);
      EXPECT_EQ(inMemory.local, byScript.local);
      EXPECT_TRUE(page.pixels == PixelsOf(*byScript.bitmap));
    }
  }
}

// The case list above is only worth something when the automatic choice
// goes both ways on its pages.
TEST_F(InPlaceWhitening, TheAutomaticChoiceTakesTheLocalCurveInShadeOnly) {
  PageWhitener whitener(m_state.get(), m_board);
  for (const int shade : {0, 60}) {
    const WhitenedPage page = whitener.Whiten(ShadedPaper(1200, 1700, IMAGE_FORMAT_RGB24, 3, shade),
                                              std::nullopt, Background::Auto);
    EXPECT_EQ(page.local, shade != 0) << "shade " << shade;
    EXPECT_GT(page.strength, 0) << "shade " << shade;
  }
}

}  // namespace
}  // namespace bkgremoval
}  // namespace nuv
