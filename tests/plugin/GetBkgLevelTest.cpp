// "GetBkgLevel" driven through a real Lua state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BitmapBuffer.h"
#include "ImageBkgRemoval.h"
#include "PluginEntry.h"
#include "RegisteredModule.h"
#include "ScriptHost.h"

namespace {

using nuv_test::BitmapBytes;
using nuv_test::FillUniform;
using nuv_test::ScriptHost;

const char kOK[] = "GetBkgLevel:OK";
const char kFail[] = "GetBkgLevel:FAIL";

// Every pixel of an RGB page set to the same three bytes.
void FillRgb(BitmapBuffer& page, unsigned char c0, unsigned char c1, unsigned char c2) {
  unsigned char* rows = page.Lock(0, page.height);
  for (unsigned y = 0; y < page.height; ++y) {
    unsigned char* pixel = rows + std::size_t{y} * page.stride;
    for (unsigned x = 0; x < page.width; ++x, pixel += 3) {
      pixel[0] = c0;
      pixel[1] = c1;
      pixel[2] = c2;
    }
  }
  page.Unlock(rows);
}

class GetBkgLevelTest : public ::testing::Test {
 protected:
  void SetUp() override { nuv_test::RegisterModule(host); }

  // The level of the global `page`, checking that it is the call's only
  // result and that it came with the OK status.
  double LevelOfPage() {
    host.ClearStatuses();
    EXPECT_EQ(host.Run("level = GetBkgLevel(page)"), "");
    EXPECT_EQ(host.Run("assert(select('#', GetBkgLevel(page)) == 1)"), "");
    EXPECT_EQ(host.Statuses(), (std::vector<std::string>{kOK, kOK}));
    return host.NumberOf("level");
  }

  ScriptHost host;
};

// Pages the detection refuses (narrower than a block, depths other than 8
// and 24) come back as 0 with the OK status.
TEST_F(GetBkgLevelTest, ProposesTheDetectedStrengthOrZero) {
  struct Case {
    const char* what;
    unsigned width, height, stride;
    ImageFormat format;
    unsigned char value;
    double level;
  };
  const Case cases[] = {
      {"grey 220", 64, 64, 64, IMAGE_FORMAT_GRAY8, 220, 33},
      {"grey 250", 64, 64, 64, IMAGE_FORMAT_GRAY8, 250, 5},
      {"grey 149, no highlights", 64, 64, 64, IMAGE_FORMAT_GRAY8, 149, 0},
      {"rgb 220", 64, 64, 192, IMAGE_FORMAT_RGB24, 220, 33},
      {"narrower than a block", 20, 40, 20, IMAGE_FORMAT_GRAY8, 220, 0},
      {"1 bit", 64, 64, 8, IMAGE_FORMAT_MONO1, 0xFF, 0},
      {"32 bits", 64, 64, 256, IMAGE_FORMAT_RGB32, 220, 0},
      {"no rows", 64, 0, 64, IMAGE_FORMAT_GRAY8, 220, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitmapBuffer& page = host.AddBitmap("page", c.width, c.height, c.stride, c.format);
    FillUniform(page, c.value);
    EXPECT_EQ(LevelOfPage(), c.level);
    EXPECT_EQ(page.OpenLocks(), 0);
  }
}

// Rows with fill bytes are read at their true stride, so padding does not
// change the proposal.  65 RGB pixels are 195 bytes, padded to 196.
TEST_F(GetBkgLevelTest, PaddedRowsGiveTheLevelOfTheSamePageWithoutPadding) {
  BitmapBuffer& padded = host.AddBitmap("page", 65, 64, 196, IMAGE_FORMAT_RGB24);
  FillRgb(padded, 250, 200, 100);  // grey 204
  const double paddedLevel = LevelOfPage();

  // Walked at the packed distance, the page would drift by a byte per row
  // and look different: the case really depends on the stride.
  std::vector<unsigned char> pixels = BitmapBytes(padded);
  CImageBkgRemoval packedWalker;
  ASSERT_NE(
      packedWalker.CalcAutoBackgroundLevel(SAutoBkgRemovalParams(), 65, 64, 24, pixels.data()),
      paddedLevel);

  BitmapBuffer& packed = host.AddBitmap("page", 65, 64, 195, IMAGE_FORMAT_RGB24);
  FillRgb(packed, 250, 200, 100);
  EXPECT_EQ(LevelOfPage(), paddedLevel);
  EXPECT_EQ(paddedLevel, 49);  // 100 x (255 - 204) / 105, rounded
}

TEST_F(GetBkgLevelTest, HandleWithoutBitmapFailsWithoutResult) {
  host.AddEmptyHandle("page");
  ASSERT_EQ(host.Run("assert(select('#', GetBkgLevel(page)) == 0)"), "");
  EXPECT_EQ(host.Statuses(), std::vector<std::string>{kFail});
}

TEST_F(GetBkgLevelTest, ArgumentThatIsNoBitmapRaisesBeforeAnyStatus) {
  struct Case {
    const char* call;
    const char* complaint;
  };
  const Case cases[] = {{"GetBkgLevel({})", "userdata expected, got table"},
                        {"GetBkgLevel(io.stdout)", "LBitmap expected"},
                        {"GetBkgLevel()", "userdata expected"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string error = host.Run(c.call);
    EXPECT_NE(error.find("bad argument"), std::string::npos) << error;
    EXPECT_NE(error.find(c.complaint), std::string::npos) << error;
    EXPECT_TRUE(host.Statuses().empty());
  }
}

}  // namespace
