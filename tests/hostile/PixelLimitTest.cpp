// The pixel limit of both programs: a page above it is refused before it is
// decoded, with a message that names the file, the page's size and the
// option; raising the limit with --pixel-limit lets the same page through.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "CraftedImages.h"
#include "PageChecks.h"
#include "ProgramRun.h"

namespace hostile {
namespace {

constexpr std::chrono::seconds kDeadline(120);

// 2000 x 1500: 3 megapixels.
nuv::crafted::Bytes ThreeMegapixelPage() {
  nuv::crafted::PngImage image;
  image.width = 2000;
  image.height = 1500;
  image.rows = nuv::crafted::PatternPixels(image.width, image.height, 1, 1);
  return nuv::crafted::EncodePng(image);
}

// Builds the command line for one of the two programs: the first takes the output before the
// input, the second a script, then input and output. The limit stays text so that tests can pass
// malformed values.
std::vector<std::string> Command(bool bkgremoval, const std::string& limit,
                                 const std::string& input, const std::string& output) {
  if (bkgremoval) {
    return {NUV_BKGREMOVAL_PROGRAM, "-q", "-s", "40", "--pixel-limit", limit, "-o", output, input};
  }
  return {NUV_IMAGEENGINE_PROGRAM, "--pixel-limit", limit, HOSTILE_WHITEN_SCRIPT, input, output};
}

class PixelLimit : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so an input that could not be
    // written is not mistaken for a refused one.
    ASSERT_TRUE(nuv::crafted::WriteFile(m_input, ThreeMegapixelPage()));
    std::filesystem::create_directory(m_scratch / "out");
  }

  // Must stay declared before the two paths: members are initialised in declaration order, and
  // both initialisers use it.
  ScratchFolder m_scratch;
  std::string m_input = m_scratch / "page.png";
  std::string m_output = m_scratch / "out/page.png";
};

TEST_P(PixelLimit, RefusesAPageAboveItAndTakesItBelow) {
  // 2000 x 1500 is 3000000 pixels, above 2.5 megapixels: the run must end with status 1 and leave
  // nothing in the output folder, not even a partial file.
  const ProgramRun refused = RunProgram(Command(GetParam(), "2.5", m_input, m_output), kDeadline);
  EXPECT_EQ(refused.exitStatus, 1) << refused.err;
  EXPECT_NE(refused.err.find(m_input + ": page 1 is 2000x1500"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--pixel-limit"), std::string::npos) << refused.err;
  EXPECT_EQ(FolderEntries(m_scratch / "out"), std::vector<std::string>{});

  // The page is exactly as large as this limit, so the test also pins that the limit itself is
  // still allowed.
  const ProgramRun taken = RunProgram(Command(GetParam(), "3", m_input, m_output), kDeadline);
  EXPECT_EQ(taken.exitStatus, 0) << taken.err;
  EXPECT_EQ(FolderEntries(m_scratch / "out"), std::vector<std::string>{"page.png"});
}

TEST_P(PixelLimit, OnlyTakesAPositiveNumber) {
  for (const char* limit : {"0", "-1", "many", ""}) {
    const ProgramRun run = RunProgram(Command(GetParam(), limit, m_input, m_output), kDeadline);
    // Status 2 tells a bad option value from a refused page, which gives 1.
    EXPECT_EQ(run.exitStatus, 2) << "--pixel-limit \"" << limit << "\": " << run.err;
    EXPECT_NE(run.err.find("pixel-limit"), std::string::npos) << run.err;
  }
  EXPECT_EQ(FolderEntries(m_scratch / "out"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Programs, PixelLimit, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& which) {
                           return which.param ? "bkgremoval" : "imageengine";
                         });

}  // namespace
}  // namespace hostile
