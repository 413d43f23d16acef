// "BackgroundRemoval" driven through a real Lua state: strips and progress,
// converted pixels, strength arguments, refusals and cancellation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BitmapBuffer.h"
#include "GlobalEngineOutput.h"
#include "ImageBkgRemoval.h"
#include "OutputStuff.h"
#include "PluginEntry.h"
#include "ProgressClock.h"
#include "RegisteredModule.h"
#include "SameBytes.h"
#include "ScriptHost.h"
#include "StripRun.h"

namespace {

using nuv_test::BitmapBytes;
using nuv_test::FillPattern;
using nuv_test::FillUniform;
using nuv_test::GlobalEngineOutput;
using nuv_test::SameBytes;
using nuv_test::ScriptHost;

const char kOK[] = "BackgroundRemoval:OK";
const char kFail[] = "BackgroundRemoval:FAIL";
const char kFalse[] = "BackgroundRemoval:FALSE";
const char kUnsupported[] = "BackgroundRemoval:FAIL - Only RGB or Gray images supported.";

// "BackgroundRemoval:%0", "%10", ... up to lastPercent, then OK.
std::vector<std::string> ProgressThenOK(int lastPercent) {
  std::vector<std::string> statuses;
  for (int percent = 0; percent <= lastPercent; percent += 10) {
    statuses.push_back("BackgroundRemoval:%" + std::to_string(percent));
  }
  statuses.emplace_back(kOK);
  return statuses;
}

class BackgroundRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nuv::ResetProgressState();
    nuv_test::RegisterModule(host);
  }

  // A pattern page in the global `page`, its fill bytes 0xAB.
  BitmapBuffer& AddPage(unsigned width, unsigned height, ImageFormat format) {
    BitmapBuffer& page =
        host.AddBitmap("page", width, height, AlignedStride(width, format), format);
    FillPattern(page, height, 0xAB);
    return page;
  }

  ScriptHost host;
};

TEST_F(BackgroundRemovalTest, SmallPagesAreOneStripLargeOnesFiftyWithProgressByTens) {
  struct Case {
    unsigned height;
    int lastPercent;  // 0 for a single strip
  };
  for (const Case& c : {Case{300, 0}, Case{399, 0}, Case{400, 90}, Case{1000, 90}}) {
    SCOPED_TRACE("height " + std::to_string(c.height));
    nuv::ResetProgressState();
    host.ClearStatuses();
    AddPage(16, c.height, IMAGE_FORMAT_GRAY8);
    ASSERT_EQ(host.Run("out = BackgroundRemoval(page, 20)"), "");
    EXPECT_EQ(host.Statuses(), ProgressThenOK(c.lastPercent));
    EXPECT_NE(host.BitmapOf("out"), nullptr);
  }
}

TEST(RowsPerStripTest, FiftiethOfTheHeightOrAllRows) {
  struct Case {
    std::uint32_t height;
    std::uint32_t rowsPerStrip;
  };
  for (const Case& c :
       {Case{1, 1}, Case{300, 300}, Case{399, 399}, Case{400, 8}, Case{449, 8}, Case{450, 9},
        Case{1000, 20}, Case{1010, 20}, Case{0xFFFFFFFFU, 85899345}}) {
    EXPECT_EQ(RowsPerStrip(c.height), c.rowsPerStrip) << "height " << c.height;
  }
}

// Padded rows, many strips, leftover rows behind the last strip (1010 rows:
// rows 1000..1009 belong to the last strip's worker) and both depths.
TEST_F(BackgroundRemovalTest, OutputIsTheEngineMappingOfTheWholePage) {
  struct Case {
    unsigned width, height;
    ImageFormat format;
    int strength;
  };
  const Case cases[] = {
      {17, 300, IMAGE_FORMAT_GRAY8, 10},  {31, 1010, IMAGE_FORMAT_GRAY8, 50},
      {64, 1000, IMAGE_FORMAT_GRAY8, 75}, {1, 7, IMAGE_FORMAT_GRAY8, 10},
      {13, 400, IMAGE_FORMAT_RGB24, 10},  {5, 449, IMAGE_FORMAT_RGB24, 100},
      {7, 1010, IMAGE_FORMAT_RGB24, 30},  {6, 1001, IMAGE_FORMAT_RGB24, -20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " format " +
                 std::to_string(c.format) + " strength " + std::to_string(c.strength));
    const BitmapBuffer& page = AddPage(c.width, c.height, c.format);
    ASSERT_EQ(host.Run("out = BackgroundRemoval(page, " + std::to_string(c.strength) + ")"), "");
    const BitmapBuffer* out = host.BitmapOf("out");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(SameBytes(BitmapBytes(*out), GlobalEngineOutput(page, c.strength), page.stride));
    EXPECT_EQ(page.OpenLocks(), 0);
    EXPECT_EQ(out->OpenLocks(), 0);
    EXPECT_EQ(host.Statuses().back(), kOK);
  }
}

TEST_F(BackgroundRemovalTest, ResultIsANewHostBitmapOfTheSameGeometry) {
  const int before = BitmapBuffer::LiveInstances();
  BitmapBuffer& page = host.AddBitmap("page", 21, 500, 64, IMAGE_FORMAT_RGB24, 600);
  ASSERT_EQ(host.Run("out = BackgroundRemoval(page)"), "");
  const BitmapBuffer* out = host.BitmapOf("out");
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out, &page);
  EXPECT_EQ(out->width, 21U);
  EXPECT_EQ(out->height, 500U);
  EXPECT_EQ(out->stride, 64U);
  EXPECT_EQ(out->format, IMAGE_FORMAT_RGB24);
  EXPECT_EQ(out->resolution, 600);
  EXPECT_EQ(BitmapBuffer::LiveInstances(), before + 2);

  // The script's handle owns the result: dropping it releases the bitmap.
  ASSERT_EQ(host.Run("out = nil"), "");
  host.CollectGarbage();
  EXPECT_EQ(BitmapBuffer::LiveInstances(), before + 1);
}

// The engine clamps to -100..100; a script number beyond the int range, or
// beyond any integer (1e300, infinity), must not wrap into another strength
// on the way (2^32 + 5 would become 5, 1e300 the lowest integer).
TEST_F(BackgroundRemovalTest, StrengthArgumentIsClampedOrDefaulted) {
  struct Case {
    const char* arguments;
    int effectiveStrength;
  };
  const Case cases[] = {{"page", 10},          {"page, 100", 100},     {"page, 150", 100},
                        {"page, -150", -100},  {"page, '40'", 40},     {"page, 2^32 + 5", 100},
                        {"page, -2^40", -100}, {"page, 7.9", 7},       {"page, -7.9", -7},
                        {"page, 1e300", 100},  {"page, -1e300", -100}, {"page, 1/0", 100},
                        {"page, -1/0", -100},  {"page, 2^63", 100},    {"page, -2^63", -100}};
  const BitmapBuffer& page = AddPage(40, 120, IMAGE_FORMAT_GRAY8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ASSERT_EQ(host.Run(std::string("out = BackgroundRemoval(") + c.arguments + ")"), "");
    const BitmapBuffer* out = host.BitmapOf("out");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(
        SameBytes(BitmapBytes(*out), GlobalEngineOutput(page, c.effectiveStrength), page.stride));
  }
}

TEST_F(BackgroundRemovalTest, StrengthHundredWhitensEveryToneFromTheMidTone) {
  const BitmapBuffer& page = AddPage(256, 20, IMAGE_FORMAT_GRAY8);
  ASSERT_EQ(host.Run("out = BackgroundRemoval(page, 150)"), "");
  const std::vector<unsigned char> source = BitmapBytes(page);
  const std::vector<unsigned char> result = BitmapBytes(*host.BitmapOf("out"));
  for (std::size_t i = 0; i < source.size(); ++i) {
    ASSERT_EQ(result[i], source[i] >= 150 ? 255 : source[i]) << "byte " << i;
  }
}

TEST_F(BackgroundRemovalTest, NegativeStrengthLeavesGreyTonesAlone) {
  BitmapBuffer& page = host.AddBitmap("page", 256, 60, 256, IMAGE_FORMAT_GRAY8);
  FillPattern(page, 3, 0);
  ASSERT_EQ(host.Run("out = BackgroundRemoval(page, -150)"), "");
  EXPECT_TRUE(SameBytes(BitmapBytes(*host.BitmapOf("out")), BitmapBytes(page), page.stride));
}

// Strength 0 has no tone table; the page comes back unchanged rather than
// blank, fill bytes and all, in one copy after the first progress point.
TEST_F(BackgroundRemovalTest, StrengthZeroGivesAnExactCopy) {
  for (const ImageFormat format : {IMAGE_FORMAT_GRAY8, IMAGE_FORMAT_RGB24}) {
    SCOPED_TRACE("format " + std::to_string(format));
    nuv::ResetProgressState();
    host.ClearStatuses();
    const BitmapBuffer& page = AddPage(33, 700, format);
    ASSERT_EQ(host.Run("out = BackgroundRemoval(page, 0)"), "");
    const BitmapBuffer* out = host.BitmapOf("out");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(SameBytes(BitmapBytes(*out), BitmapBytes(page), page.stride));
    EXPECT_EQ(host.Statuses(), ProgressThenOK(0));
  }
}

TEST_F(BackgroundRemovalTest, PageWithoutBackgroundPassesThroughItsOwnLevel) {
  BitmapBuffer& page = host.AddBitmap("page", 64, 64, 64, IMAGE_FORMAT_GRAY8);
  FillUniform(page, 120);
  ASSERT_EQ(host.Run("out = BackgroundRemoval(page, GetBkgLevel(page))"), "");
  const BitmapBuffer* out = host.BitmapOf("out");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(SameBytes(BitmapBytes(*out), BitmapBytes(page), page.stride));
  EXPECT_EQ(host.Statuses(),
            (std::vector<std::string>{"GetBkgLevel:OK", "BackgroundRemoval:%0", kOK}));
}

TEST_F(BackgroundRemovalTest, OnlyRgbAndGreyAreAccepted) {
  struct Case {
    ImageFormat format;
    unsigned stride;  // for 16 pixels
  };
  const Case cases[] = {{IMAGE_FORMAT_BGR24, 48},  {IMAGE_FORMAT_INDEX8, 16},
                        {IMAGE_FORMAT_ARGB32, 64}, {IMAGE_FORMAT_MONO1, 4},
                        {IMAGE_FORMAT_GRAY16, 32}, {IMAGE_FORMAT_UNKNOWN7, 16}};
  const int before = BitmapBuffer::LiveInstances();
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format));
    host.ClearStatuses();
    host.AddBitmap("page", 16, 500, c.stride, c.format);
    ASSERT_EQ(host.Run("out = BackgroundRemoval(page, 50)"), "");
    EXPECT_EQ(host.Statuses(), std::vector<std::string>{kUnsupported});
    EXPECT_EQ(host.Run("assert(out == nil)"), "");
  }
  host.Run("page = nil");
  host.CollectGarbage();
  EXPECT_EQ(BitmapBuffer::LiveInstances(), before);
}

TEST_F(BackgroundRemovalTest, HandleWithoutBitmapIsRefusedAsUnsupported) {
  host.AddEmptyHandle("page");
  ASSERT_EQ(host.Run("out = BackgroundRemoval(page)"), "");
  EXPECT_EQ(host.Statuses(), std::vector<std::string>{kUnsupported});
  EXPECT_EQ(host.Run("assert(out == nil)"), "");
}

// An empty page fails as a page whose strips all fail does: after the first
// progress point.
TEST_F(BackgroundRemovalTest, EmptyPageFailsWithoutResult) {
  struct Case {
    unsigned width, height;
  };
  const int before = BitmapBuffer::LiveInstances();
  for (const Case& c : {Case{16, 0}, Case{0, 300}, Case{0, 0}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    nuv::ResetProgressState();
    host.ClearStatuses();
    host.AddBitmap("page", c.width, c.height, 16, IMAGE_FORMAT_GRAY8);
    ASSERT_EQ(host.Run("out = BackgroundRemoval(page)"), "");
    EXPECT_EQ(host.Statuses(), (std::vector<std::string>{"BackgroundRemoval:%0", kFail}));
    EXPECT_EQ(host.Run("assert(out == nil)"), "");
  }
  host.Run("page = nil");
  host.CollectGarbage();
  EXPECT_EQ(BitmapBuffer::LiveInstances(), before);
}

TEST_F(BackgroundRemovalTest, ArgumentThatIsNoBitmapRaisesBeforeAnyStatus) {
  struct Case {
    const char* call;
    const char* complaint;
  };
  const Case cases[] = {
      {"BackgroundRemoval({})", "userdata expected, got table"},
      {"BackgroundRemoval({}, 20)", "userdata expected, got table"},
      {"BackgroundRemoval(io.stdout)", "LBitmap expected"},
      {"BackgroundRemoval(page, nil)", "userdata expected, got nil"},
      {"BackgroundRemoval(page, 0/0)", "#2 to 'BackgroundRemoval' (strength is NaN)"}};
  AddPage(8, 8, IMAGE_FORMAT_GRAY8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string error = host.Run(c.call);
    EXPECT_NE(error.find("bad argument"), std::string::npos) << error;
    EXPECT_NE(error.find(c.complaint), std::string::npos) << error;
    EXPECT_TRUE(host.Statuses().empty());
  }
}

// The first progress point sees the stop request and consumes it: the run
// ends without result and without leaving its output behind, and the next
// run goes through.
TEST_F(BackgroundRemovalTest, CancelSignalledBeforeTheCallStopsThatRunOnly) {
  for (const unsigned height : {300U, 1000U}) {
    SCOPED_TRACE("height " + std::to_string(height));
    nuv::ResetProgressState();
    host.ClearStatuses();
    AddPage(24, height, IMAGE_FORMAT_RGB24);
    host.CollectGarbage();
    const int before = BitmapBuffer::LiveInstances();
    host.SignalCancel();
    ASSERT_EQ(host.Run("out = BackgroundRemoval(page, 50)"), "");
    EXPECT_EQ(host.Statuses(), std::vector<std::string>{kFalse});
    EXPECT_EQ(host.Run("assert(out == nil)"), "");
    EXPECT_EQ(BitmapBuffer::LiveInstances(), before);

    host.ClearStatuses();
    ASSERT_EQ(host.Run("out = BackgroundRemoval(page, 50)"), "");
    EXPECT_EQ(host.Statuses(), ProgressThenOK(height < 400 ? 0 : 90));
  }
}

// A call without strips (strength 0 copies, an empty page fails) still
// passes the first progress point: a stop requested before it ends that
// call and does not wait for the next one.
TEST_F(BackgroundRemovalTest, CancelSignalledBeforeACallWithoutStripsStopsThatCall) {
  struct Case {
    const char* what;
    unsigned width, height;
    int strength;
  };
  const Case cases[] = {
      {"strength 0", 24, 500, 0}, {"width 0", 0, 500, 50}, {"height 0", 24, 0, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nuv::ResetProgressState();
    host.ClearStatuses();
    host.AddBitmap("page", c.width, c.height, 72, IMAGE_FORMAT_RGB24);
    host.CollectGarbage();
    const int before = BitmapBuffer::LiveInstances();
    host.SignalCancel();
    ASSERT_EQ(host.Run("out = BackgroundRemoval(page, " + std::to_string(c.strength) + ")"), "");
    EXPECT_EQ(host.Statuses(), std::vector<std::string>{kFalse});
    EXPECT_EQ(host.Run("assert(out == nil)"), "");
    EXPECT_EQ(BitmapBuffer::LiveInstances(), before);

    host.ClearStatuses();
    host.AddBitmap("page", 24, 500, 72, IMAGE_FORMAT_RGB24);
    ASSERT_EQ(host.Run("out = BackgroundRemoval(page, 50)"), "");
    EXPECT_EQ(host.Statuses(), ProgressThenOK(90));
  }
}

// The number of live host bitmaps, for a CallBack to watch.
int LiveBitmaps(lua_State* L) {
  lua_pushinteger(L, BitmapBuffer::LiveInstances());
  return 1;
}

// A source that only the call's argument holds must live as long as the
// call reads it, however much the script collects in between (each
// CallBack runs a full collection; the progress ones come while the strips
// are read).  The result is still the mapping of the whole page.
TEST_F(BackgroundRemovalTest, TemporarySourceLivesUntilTheCallReturns) {
  lua_register(host.state(), "LiveBitmaps", LiveBitmaps);
  ASSERT_EQ(host.Run("fewestLive = math.huge\n"
                     "function CallBack(status)\n"
                     "  statuses[#statuses + 1] = status\n"
                     "  collectgarbage()\n"
                     "  if status:find('%', 1, true) then\n"
                     "    fewestLive = math.min(fewestLive, LiveBitmaps())\n"
                     "  end\n"
                     "end\n"),
            "");
  for (const unsigned height : {300U, 1000U}) {
    SCOPED_TRACE("height " + std::to_string(height));
    nuv::ResetProgressState();
    host.ClearStatuses();
    const std::vector<unsigned char> expected =
        GlobalEngineOutput(AddPage(40, height, IMAGE_FORMAT_GRAY8), 40);
    ASSERT_EQ(host.Run("out = nil; collectgarbage(); fewestLive = math.huge"), "");
    const int withSourceAndOutput = BitmapBuffer::LiveInstances() + 1;
    ASSERT_EQ(host.Run("local function take() local p = page; page = nil; return p end\n"
                       "out = BackgroundRemoval(take(), 40)"),
              "");
    EXPECT_EQ(host.NumberOf("fewestLive"), withSourceAndOutput);
    const BitmapBuffer* out = host.BitmapOf("out");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(SameBytes(BitmapBytes(*out), expected, out->stride));
    EXPECT_EQ(host.Statuses(), ProgressThenOK(height < 400 ? 0 : 90));

    // Once the call has returned, nothing holds the source any more.
    host.CollectGarbage();
    EXPECT_EQ(BitmapBuffer::LiveInstances(), withSourceAndOutput - 1);
  }
}

// CallBack runs under the strip loop's status lock; a call of
// "BackgroundRemoval" from there is refused at once, without a result,
// and the outer call goes on.  "GetBkgLevel" takes no lock of the loop's
// that could be held already, so it answers from there too.
TEST_F(BackgroundRemovalTest, CallsFromInsideCallBackAreRefusedOrAnswered) {
  ASSERT_EQ(host.Run("nested = {}\n"
                     "function CallBack(status)\n"
                     "  statuses[#statuses + 1] = status\n"
                     "  if status == 'BackgroundRemoval:%10' then\n"
                     "    nested.count = select('#', BackgroundRemoval(page, 30))\n"
                     "    nested.level = GetBkgLevel(page)\n"
                     "  end\n"
                     "end\n"),
            "");
  BitmapBuffer& page = host.AddBitmap("page", 64, 1000, 64, IMAGE_FORMAT_GRAY8);
  FillUniform(page, 220);
  const std::vector<unsigned char> expected = GlobalEngineOutput(page, 50);
  ASSERT_EQ(host.Run("out = BackgroundRemoval(page, 50)"), "");
  std::vector<std::string> statuses = ProgressThenOK(90);
  statuses.insert(statuses.begin() + 2, {kFail, "GetBkgLevel:OK"});
  EXPECT_EQ(host.Statuses(), statuses);
  EXPECT_EQ(host.Run("assert(nested.count == 0, nested.count)"), "");
  ASSERT_EQ(host.Run("level = nested.level"), "");
  ASSERT_EQ(host.Run("outside = GetBkgLevel(page)"), "");
  EXPECT_EQ(host.NumberOf("level"), host.NumberOf("outside"));
  const BitmapBuffer* out = host.BitmapOf("out");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(SameBytes(BitmapBytes(*out), expected, out->stride));
  EXPECT_EQ(page.OpenLocks(), 0);
}

}  // namespace
