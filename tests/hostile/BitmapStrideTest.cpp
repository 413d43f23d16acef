// Host bitmaps whose rows are padded as hosts pad them for their own ends
// (to 4, 16 or 64 bytes, or by some odd count): both script functions must
// work on the rows where they are, one stride apart.  "BackgroundRemoval"
// must give each row as the engine converts it on its own, and
// "GetBkgLevel" the level of the same pixels without the padding.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "BitmapBuffer.h"
#include "ImageBkgRemoval.h"
#include "ModuleHost.h"

extern "C" {
#include <lua.h>
}

namespace hostile {
namespace {

using nuv_test::ModuleHost;
using nuv_test::ScriptHost;

constexpr int kStrength = 30;

struct Padding {
  const char* name;
  unsigned width;
  ImageFormat format;
  unsigned stride;
};

// Names the case in failure messages instead of its bytes.
void PrintTo(const Padding& padding, std::ostream* out) {
  *out << padding.name;
}

// 480 rows: the page is cut into strips.
constexpr unsigned kHeight = 480;

const Padding kPaddings[] = {
    {"GreyPacked", 70, IMAGE_FORMAT_GRAY8, 70},      {"GreyToFour", 70, IMAGE_FORMAT_GRAY8, 72},
    {"RgbToFour", 70, IMAGE_FORMAT_RGB24, 212},      {"GreyOddByOne", 68, IMAGE_FORMAT_GRAY8, 69},
    {"RgbOddByThree", 70, IMAGE_FORMAT_RGB24, 213},  {"GreyToSixteen", 70, IMAGE_FORMAT_GRAY8, 80},
    {"RgbToSixtyFour", 70, IMAGE_FORMAT_RGB24, 256}, {"RgbWide", 52, IMAGE_FORMAT_RGB24, 1820},
};

std::size_t PixelBytes(const BitmapBuffer& bitmap) {
  return std::size_t{bitmap.width} * BitsPerPixel(bitmap.format) / 8;
}

// Paper of 215..230 with darker strokes, and the padding bytes a marker
// value, so that a walk that strays into them shows.
BitmapBuffer* PaddedPage(const Padding& padding) {
  BitmapBuffer* page =
      nuv_test::NewHostBitmap(padding.width, kHeight, padding.stride, padding.format, 300);
  unsigned char* rows = page->Lock(0, kHeight);
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 0; x < padding.stride; ++x) {
      const bool pixel = x < PixelBytes(*page);
      rows[y * padding.stride + x] =
          static_cast<unsigned char>(!pixel              ? 7
                                     : (x + y) % 13 == 0 ? 60
                                                         : 215 + (x * 7 + y) % 16);
    }
  }
  page->Unlock(rows);
  return page;
}

std::vector<unsigned char> Rows(const BitmapBuffer& bitmap) {
  const unsigned char* rows = bitmap.Lock(0, bitmap.height);
  std::vector<unsigned char> bytes(rows, rows + std::size_t{bitmap.stride} * bitmap.height);
  bitmap.Unlock(rows);
  return bytes;
}

class BitmapStride : public ::testing::TestWithParam<Padding> {
 protected:
  void SetUp() override {
    m_page = PaddedPage(GetParam());
    m_pageRows = Rows(*m_page);
    m_host.PushBitmap(m_page);
    lua_setglobal(m_host.state(), "page");
  }

  ModuleHost m_host;
  BitmapBuffer* m_page = nullptr;
  std::vector<unsigned char> m_pageRows;
};

TEST_P(BitmapStride, BackgroundRemovalConvertsEveryRowWhereItIs) {
  lua_getglobal(m_host.state(), "page");
  lua_pushinteger(m_host.state(), kStrength);
  const nuv_test::CallOutcome outcome = m_host.Call("BackgroundRemoval", 2);
  ASSERT_EQ(outcome.results, 1) << outcome.error;
  ASSERT_EQ(outcome.statuses.back(), "BackgroundRemoval:OK");
  const BitmapBuffer* output = ScriptHost::BitmapAt(m_host.state(), -1);
  ASSERT_NE(output, nullptr);
  ASSERT_EQ(output->stride, m_page->stride);
  const std::vector<unsigned char> converted = Rows(*output);

  CImageBkgRemoval engine;
  ASSERT_TRUE(engine.Create(kStrength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, 1));
  std::vector<unsigned char> expected(PixelBytes(*m_page));
  int wrongRows = 0;
  for (std::size_t y = 0; y < kHeight; ++y) {
    unsigned char* row = m_pageRows.data() + y * m_page->stride;
    engine.Apply(m_page->width, 1, BitsPerPixel(m_page->format), row, expected.data());
    wrongRows +=
        std::memcmp(converted.data() + y * m_page->stride, expected.data(), expected.size()) != 0;
  }
  EXPECT_EQ(wrongRows, 0) << "of " << kHeight << " rows, stride " << m_page->stride;
}

TEST_P(BitmapStride, GetBkgLevelSeesThePixelsWithoutThePadding) {
  std::vector<unsigned char> packed;
  for (std::size_t y = 0; y < kHeight; ++y) {
    const unsigned char* row = m_pageRows.data() + y * m_page->stride;
    packed.insert(packed.end(), row, row + PixelBytes(*m_page));
  }
  CImageBkgRemoval engine;
  const int expected =
      engine.CalcAutoBackgroundLevel(CImageBkgRemoval::DEFAULT_BLOCK_SIZE, m_page->width, kHeight,
                                     BitsPerPixel(m_page->format), packed.data());
  ASSERT_GT(expected, 0) << "the page should look like paper";

  lua_getglobal(m_host.state(), "page");
  const nuv_test::CallOutcome outcome = m_host.Call("GetBkgLevel", 1);
  ASSERT_EQ(outcome.results, 1) << outcome.error;
  EXPECT_EQ(lua_tonumber(m_host.state(), -1), expected);
}

// A host that widens a bitmap beyond its stride makes its rows overlap:
// nothing may be read or written past the rows it holds.
TEST(BitmapStrideShorterThanPixels, IsRefusedWithoutStrayingOutside) {
  ModuleHost host;
  BitmapBuffer* page = nuv_test::NewHostBitmap(70, kHeight, 70, IMAGE_FORMAT_GRAY8, 300);
  page->width = 80;
  host.PushBitmap(page);
  lua_setglobal(host.state(), "page");

  lua_getglobal(host.state(), "page");
  const nuv_test::CallOutcome whitened = host.Call("BackgroundRemoval", 1);
  EXPECT_EQ(whitened.results, 0) << whitened.error;
  ASSERT_FALSE(whitened.statuses.empty());
  EXPECT_EQ(whitened.statuses.back(), "BackgroundRemoval:FAIL");

  lua_getglobal(host.state(), "page");
  const nuv_test::CallOutcome level = host.Call("GetBkgLevel", 1);
  ASSERT_EQ(level.results, 1) << level.error;
  EXPECT_EQ(lua_tonumber(host.state(), -1), 0);

  lua_getglobal(host.state(), "page");
  ScriptHost::BitmapAt(host.state(), -1)->width = 70;  // as it was made, for its release
  lua_pop(host.state(), 1);
}

INSTANTIATE_TEST_SUITE_P(Paddings, BitmapStride, ::testing::ValuesIn(kPaddings),
                         [](const ::testing::TestParamInfo<Padding>& which) {
                           return std::string(which.param.name);
                         });

}  // namespace
}  // namespace hostile
