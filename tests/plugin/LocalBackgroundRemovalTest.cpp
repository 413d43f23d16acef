// "LocalBackgroundRemoval" driven through a real Lua state: the local
// engine's mapping of the whole page, cut into strips; the strength and the
// mode, with what the call says it used; and the conventions it shares with
// "BackgroundRemoval" (statuses, progress, cancellation, refusals).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "BitmapBuffer.h"
#include "GlobalEngineOutput.h"
#include "ImageBkgRemoval.h"
#include "LocalBkgRemoval.h"
#include "PluginEntry.h"
#include "ProgressClock.h"
#include "RegisteredModule.h"
#include "SameBytes.h"
#include "ScriptHost.h"

namespace {

using nuv_test::BitmapBytes;
using nuv_test::GlobalEngineOutput;
using nuv_test::SameBytes;
using nuv_test::ScriptHost;

const char kName[] = "LocalBackgroundRemoval";
const std::string kOK = std::string(kName) + ":OK";
const std::string kFail = std::string(kName) + ":FAIL";
const std::string kFalse = std::string(kName) + ":FALSE";
const std::string kUnsupported = kFail + " - Only RGB or Gray images supported.";

std::vector<std::string> ProgressThenOK(int lastPercent) {
  std::vector<std::string> statuses;
  for (int percent = 0; percent <= lastPercent; percent += 10) {
    statuses.push_back(std::string(kName) + ":%" + std::to_string(percent));
  }
  statuses.push_back(kOK);
  return statuses;
}

// Progress from %0 in rising tens, then OK.  On a team, the worker that
// finishes the rows behind the last strip ends the reports of the run, so
// some of the later figures may not come.
::testing::AssertionResult RisingProgressThenOK(const std::vector<std::string>& statuses) {
  const std::vector<std::string> all = ProgressThenOK(90);
  if (statuses.size() < 2 || statuses.front() != all.front() || statuses.back() != kOK) {
    return ::testing::AssertionFailure() << "not %0 ... OK: " << ::testing::PrintToString(statuses);
  }
  std::size_t next = 0;
  for (const std::string& status : statuses) {
    while (next < all.size() && all[next] != status) ++next;
    if (next == all.size()) {
      return ::testing::AssertionFailure()
             << status << " out of order in " << ::testing::PrintToString(statuses);
    }
  }
  return ::testing::AssertionSuccess();
}

// Paper of tone 232 (cream on colour pages) with lines of dark words, in
// even light or in light that falls from the right edge to 55% at the left
// edge, as over a book's gutter.  A small fixed noise keeps the blocks
// from being flat.  Fill bytes are left alone.
void DrawPage(BitmapBuffer& page, bool shaded) {
  const unsigned channels = page.format == IMAGE_FORMAT_RGB24 ? 3 : 1;
  const double paper[3] = {236, 230, 214};
  unsigned char* rows = page.Lock(0, page.height);
  for (unsigned y = 0; y < page.height; ++y) {
    unsigned char* row = rows + std::size_t{y} * page.stride;
    for (unsigned x = 0; x < page.width; ++x) {
      const double light = shaded ? 0.55 + 0.45 * x / page.width : 1.0;
      const bool ink = (y / 12) % 3 == 1 && (x / 18) % 4 != 0;
      const int noise = static_cast<int>((x * 7 + y * 13) % 5) - 2;
      for (unsigned c = 0; c < channels; ++c) {
        const double tone = (ink ? 35.0 : (channels == 3 ? paper[c] : 232.0)) * light + noise;
        row[x * channels + c] = static_cast<unsigned char>(tone < 0 ? 0 : tone > 255 ? 255 : tone);
      }
    }
  }
  page.Unlock(rows);
}

// The page as the local engine whitens it in one call over packed rows,
// put back at the page's stride into zeroed memory (the output's fill
// bytes are 0).  `strength` < -100 asks for the map's proposal.
struct Expected {
  std::vector<unsigned char> bytes;
  int strength;
  bool suggestsLocal;
  bool hasPaperMap;
};

Expected LocalOutput(const BitmapBuffer& page, int strength) {
  const std::size_t pixelBytes = std::size_t{page.width} * BitsPerPixel(page.format) / 8;
  const std::vector<unsigned char> bytes = BitmapBytes(page);
  std::vector<unsigned char> packed(pixelBytes * page.height);
  for (std::size_t y = 0; y < page.height; ++y) {
    std::memcpy(&packed[y * pixelBytes], &bytes[y * page.stride], pixelBytes);
  }
  CLocalBkgRemoval local;
  EXPECT_TRUE(local.EstimateBackground(page.width, page.height, BitsPerPixel(page.format),
                                       packed.data(), 1, static_cast<unsigned>(page.resolution)));
  Expected expected{std::vector<unsigned char>(bytes.size(), 0), strength, local.suggestsLocal(),
                    local.hasPaperMap()};
  if (strength < CImageBkgRemoval::MIN_BACKGROUND_STRENGTH) {
    expected.strength = local.proposedStrength();
  }
  std::vector<unsigned char> whitened = packed;
  if (local.Create(expected.strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE)) {
    local.Apply(0, page.height, packed.data(), whitened.data());
  }
  for (std::size_t y = 0; y < page.height; ++y) {
    std::memcpy(&expected.bytes[y * page.stride], &whitened[y * pixelBytes], pixelBytes);
  }
  return expected;
}

class LocalBackgroundRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nuv::ResetProgressState();
    nuv_test::RegisterModule(host);
  }

  BitmapBuffer& AddPage(unsigned width, unsigned height, unsigned stride, ImageFormat format,
                        bool shaded, int dpi = 150) {
    BitmapBuffer& page = host.AddBitmap("page", width, height, stride, format, dpi);
    DrawPage(page, shaded);
    return page;
  }

  // Runs `call`, which stores its three results in out, used and strength.
  void Whiten(const std::string& arguments) {
    nuv::ResetProgressState();
    host.ClearStatuses();
    ASSERT_EQ(host.Run("out, used, strength = LocalBackgroundRemoval(" + arguments + ")"), "");
  }

  std::string Used() {
    host.Run("usedText = tostring(used)");
    lua_getglobal(host.state(), "usedText");
    const std::string text = lua_tostring(host.state(), -1);
    lua_pop(host.state(), 1);
    return text;
  }

  ScriptHost host;
};

// Padded rows (the engine's rule gives the stride), rows at a stride it
// cannot express (one row at a time, the map from a packed copy), both
// depths, one strip and fifty with rows left over behind the last.
TEST_F(LocalBackgroundRemovalTest, OutputIsTheLocalEngineMappingOfTheWholePage) {
  struct Case {
    unsigned width, height, stride;
    ImageFormat format;
    int lastPercent;
  };
  const Case cases[] = {{600, 1000, 600, IMAGE_FORMAT_GRAY8, 90},
                        {601, 1013, 604, IMAGE_FORMAT_GRAY8, 90},
                        {600, 390, 601, IMAGE_FORMAT_GRAY8, 0},
                        {500, 700, 1500, IMAGE_FORMAT_RGB24, 90},
                        {450, 460, 1353, IMAGE_FORMAT_RGB24, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " stride " +
                 std::to_string(c.stride) + " format " + std::to_string(c.format));
    const BitmapBuffer& page = AddPage(c.width, c.height, c.stride, c.format, true);
    const Expected expected = LocalOutput(page, 60);
    ASSERT_TRUE(expected.hasPaperMap);
    Whiten("page, 60");
    const BitmapBuffer* out = host.BitmapOf("out");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->stride, page.stride);
    EXPECT_TRUE(SameBytes(BitmapBytes(*out), expected.bytes, page.stride));
    EXPECT_EQ(Used(), "local");
    EXPECT_EQ(host.NumberOf("strength"), 60);
    if (c.height < 400 || c.height % (c.height / 50) == 0) {
      EXPECT_EQ(host.Statuses(), ProgressThenOK(c.lastPercent));
    } else {
      EXPECT_TRUE(RisingProgressThenOK(host.Statuses()));
    }
    EXPECT_EQ(page.OpenLocks(), 0);
    EXPECT_EQ(out->OpenLocks(), 0);
  }
}

// The shade goes: the left edge's paper, at 55% of the light, comes out
// as white as the right edge's.
TEST_F(LocalBackgroundRemovalTest, ShadedPaperTurnsWhite) {
  AddPage(600, 800, 600, IMAGE_FORMAT_GRAY8, true);
  Whiten("page");
  const BitmapBuffer* out = host.BitmapOf("out");
  ASSERT_NE(out, nullptr);
  const std::vector<unsigned char> bytes = BitmapBytes(*out);
  const unsigned paperRow = 5;  // above the first line of words
  EXPECT_GE(bytes[paperRow * out->stride + 3], 250);
  EXPECT_GE(bytes[paperRow * out->stride + 590], 250);
}

// Without a strength the map proposes one, and the call says which; a
// given strength is clamped as "BackgroundRemoval" clamps it; NaN, another
// type and an unknown mode are argument errors before any status.
TEST_F(LocalBackgroundRemovalTest, StrengthIsGivenOrProposedByTheMap) {
  const BitmapBuffer& page = AddPage(600, 600, 600, IMAGE_FORMAT_GRAY8, true);
  struct Case {
    const char* arguments;
    int strength;  // below -100: the map's proposal
  };
  for (const Case& c : {Case{"page", -1000}, Case{"page, nil", -1000},
                        Case{"page, nil, 'local'", -1000}, Case{"page, 150", 100},
                        Case{"page, -1/0", -100}, Case{"page, '30'", 30}, Case{"page, 7.9", 7}}) {
    SCOPED_TRACE(c.arguments);
    const Expected expected = LocalOutput(page, c.strength);
    Whiten(c.arguments);
    const BitmapBuffer* out = host.BitmapOf("out");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(SameBytes(BitmapBytes(*out), expected.bytes, page.stride));
    EXPECT_EQ(host.NumberOf("strength"), expected.strength);
  }
  struct Refusal {
    const char* arguments;
    const char* complaint;
  };
  for (const Refusal& r :
       {Refusal{"page, 0/0", "#2 to 'LocalBackgroundRemoval' (strength is NaN)"},
        Refusal{"page, {}", "number expected, got table"},
        Refusal{"page, 20, 'sideways'", "invalid option 'sideways'"},
        Refusal{"{}", "userdata expected, got table"}, Refusal{"io.stdout", "LBitmap expected"}}) {
    SCOPED_TRACE(r.arguments);
    host.ClearStatuses();
    const std::string error = host.Run(std::string("LocalBackgroundRemoval(") + r.arguments + ")");
    EXPECT_NE(error.find(r.complaint), std::string::npos) << error;
    EXPECT_TRUE(host.Statuses().empty());
  }
}

// "auto" takes the local pass, at the map's strength, where the map
// suggests it, and otherwise gives what "GetBkgLevel" and
// "BackgroundRemoval" give, strength and bytes; a strength given holds in
// both cases.
TEST_F(LocalBackgroundRemovalTest, AutoModeChoosesByWhatTheMapSuggests) {
  for (const bool shaded : {true, false}) {
    SCOPED_TRACE(shaded ? "shaded page" : "evenly lit page");
    const BitmapBuffer& page = AddPage(600, 700, 600, IMAGE_FORMAT_GRAY8, shaded);
    const Expected local = LocalOutput(page, -1000);
    ASSERT_EQ(local.suggestsLocal, shaded);
    ASSERT_EQ(host.Run("level = GetBkgLevel(page); global = BackgroundRemoval(page, level)"), "");
    const int level = static_cast<int>(host.NumberOf("level"));
    // The fixture's paper is light enough for the two proposals to differ,
    // so the strength tells which one the call took.
    ASSERT_NE(level, local.strength);
    Whiten("page, nil, 'auto'");
    const BitmapBuffer* out = host.BitmapOf("out");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Used(), shaded ? "local" : "global");
    EXPECT_EQ(host.NumberOf("strength"), shaded ? local.strength : level);
    const BitmapBuffer* global = host.BitmapOf("global");
    ASSERT_NE(global, nullptr);
    EXPECT_TRUE(
        SameBytes(BitmapBytes(*out), shaded ? local.bytes : BitmapBytes(*global), page.stride));

    Whiten("page, 40, 'auto'");
    out = host.BitmapOf("out");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(host.NumberOf("strength"), 40);
    EXPECT_TRUE(SameBytes(BitmapBytes(*out),
                          shaded ? LocalOutput(page, 40).bytes : GlobalEngineOutput(page, 40),
                          page.stride));
  }
}

// A page that is all ink has no paper to map: it gets the global curve,
// and the call says so.
TEST_F(LocalBackgroundRemovalTest, PageWithoutPaperGetsTheGlobalCurve) {
  BitmapBuffer& page = host.AddBitmap("page", 400, 400, 400, IMAGE_FORMAT_GRAY8, 150);
  nuv_test::FillUniform(page, 40);
  Whiten("page, 50");
  const BitmapBuffer* out = host.BitmapOf("out");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Used(), "global");
  EXPECT_TRUE(SameBytes(BitmapBytes(*out), GlobalEngineOutput(page, 50), page.stride));
}

// Strength 0 hands the page back unchanged, after the first progress
// point; a stop requested before the call is seen there, once, and
// ends the call without a result or a bitmap left behind.
TEST_F(LocalBackgroundRemovalTest, StrengthZeroCopiesAndAPendingStopEndsTheCall) {
  const BitmapBuffer& page = AddPage(300, 500, 300, IMAGE_FORMAT_GRAY8, true);
  Whiten("page, 0");
  const BitmapBuffer* out = host.BitmapOf("out");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(SameBytes(BitmapBytes(*out), BitmapBytes(page), page.stride));
  EXPECT_EQ(host.Statuses(), ProgressThenOK(0));

  for (const char* strength : {"0", "40"}) {
    SCOPED_TRACE(std::string("strength ") + strength);
    ASSERT_EQ(host.Run("out = nil"), "");
    host.CollectGarbage();
    const int before = BitmapBuffer::LiveInstances();
    host.SignalCancel();
    Whiten(std::string("page, ") + strength);
    EXPECT_EQ(host.Statuses(), std::vector<std::string>{kFalse});
    EXPECT_EQ(host.Run("assert(out == nil)"), "");
    EXPECT_EQ(BitmapBuffer::LiveInstances(), before);
  }
  Whiten("page, 40");
  EXPECT_EQ(host.Statuses(), ProgressThenOK(90));
}

TEST_F(LocalBackgroundRemovalTest, RefusesWhatBackgroundRemovalRefuses) {
  struct Case {
    const char* what;
    unsigned width, height, stride;
    ImageFormat format;
    std::vector<std::string> statuses;
  };
  const std::string start = std::string(kName) + ":%0";
  const Case cases[] = {{"BGR", 16, 500, 48, IMAGE_FORMAT_BGR24, {kUnsupported}},
                        {"indexed", 16, 500, 16, IMAGE_FORMAT_INDEX8, {kUnsupported}},
                        {"no rows", 16, 0, 16, IMAGE_FORMAT_GRAY8, {start, kFail}},
                        {"no columns", 0, 300, 16, IMAGE_FORMAT_GRAY8, {start, kFail}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.AddBitmap("page", c.width, c.height, c.stride, c.format);
    Whiten("page, 40");
    EXPECT_EQ(host.Statuses(), c.statuses);
    EXPECT_EQ(host.Run("assert(out == nil)"), "");
  }
  host.AddEmptyHandle("page");
  Whiten("page");
  EXPECT_EQ(host.Statuses(), std::vector<std::string>{kUnsupported});
}

// Under CallBack, which runs under the strip loop's status lock, the
// function is refused at once, as "BackgroundRemoval" is; and the source
// of a running call stays alive and in use, whatever CallBack collects.
TEST_F(LocalBackgroundRemovalTest, CallBackCanNeitherNestNorPullTheSourceAway) {
  ASSERT_EQ(host.Run("nested = {}\n"
                     "function CallBack(status)\n"
                     "  statuses[#statuses + 1] = status\n"
                     "  collectgarbage()\n"
                     "  if status == 'LocalBackgroundRemoval:%10' then\n"
                     "    nested.local_ = select('#', LocalBackgroundRemoval(page2, 30))\n"
                     "    nested.global = select('#', BackgroundRemoval(page2, 30))\n"
                     "  end\n"
                     "end\n"),
            "");
  host.AddBitmap("page2", 64, 64, 64, IMAGE_FORMAT_GRAY8);
  const BitmapBuffer& page = AddPage(600, 1000, 600, IMAGE_FORMAT_GRAY8, true);
  const Expected expected = LocalOutput(page, 50);
  nuv::ResetProgressState();
  host.ClearStatuses();
  ASSERT_EQ(host.Run("local function take() local p = page; page = nil; return p end\n"
                     "out = LocalBackgroundRemoval(take(), 50)"),
            "");
  std::vector<std::string> statuses = ProgressThenOK(90);
  statuses.insert(statuses.begin() + 2, {kFail, "BackgroundRemoval:FAIL"});
  EXPECT_EQ(host.Statuses(), statuses);
  EXPECT_EQ(host.Run("assert(nested.local_ == 0 and nested.global == 0)"), "");
  const BitmapBuffer* out = host.BitmapOf("out");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(SameBytes(BitmapBytes(*out), expected.bytes, out->stride));
}

}  // namespace
