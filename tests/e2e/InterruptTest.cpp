// Stopping real runs with real signals: the running page stops through the
// cancel event, nothing half-written is left behind, and the exit status
// tells which signal it was.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "ImageIO.h"
#include "TestSupport.h"

namespace nuv {
namespace e2e {
namespace {

const std::string kWhitener = NUV_BKGREMOVAL_PROGRAM;
const std::string kEngine = NUV_IMAGEENGINE_PROGRAM;
constexpr std::chrono::seconds kPatience(120);

struct Stop {
  int signal;
  int exitStatus;
};

// One big grey page, large enough that a run lasts well beyond its first
// progress report; PNM, so that making it is quick.
class BigPageRun : public ::testing::TestWithParam<Stop> {
 protected:
  static void SetUpTestSuite() {
    s_folder = std::make_unique<ScratchFolder>();
    imageio::Page page = imageio::makePage(8000, 10000, imageio::PixelFormat::Grey8, 300);
    for (std::size_t i = 0; i < page.pixels.size(); ++i) {
      page.pixels[i] = static_cast<std::uint8_t>(i % 61 == 0 ? 30 : 205 + i % 23);
    }
    imageio::writePages(BigPage(), {page}, imageio::FileFormat::Pnm);
  }
  static void TearDownTestSuite() { s_folder.reset(); }
  static std::string BigPage() { return *s_folder / "big.pgm"; }

  static std::unique_ptr<ScratchFolder> s_folder;
};

std::unique_ptr<ScratchFolder> BigPageRun::s_folder;

TEST_P(BigPageRun, StopsWithoutLeavingOutput) {
  ScratchFolder out;
  RunningProgram run({kWhitener, "--progress", "lines", BigPage(), "-o", out / "whitened.pgm"});
  ASSERT_TRUE(run.WaitForText(true, "BackgroundRemoval:%", kPatience));
  run.Signal(GetParam().signal);
  const ProgramResult result = run.Finish(kPatience);
  EXPECT_EQ(result.exitStatus, GetParam().exitStatus) << result.err;
  EXPECT_NE(result.err.find("interrupted"), std::string::npos) << result.err;
  // Neither the output nor its temporary file.
  EXPECT_EQ(FolderEntries(out.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, BigPageRun,
                         ::testing::Values(Stop{SIGINT, 130}, Stop{SIGTERM, 143}),
                         [](const ::testing::TestParamInfo<Stop>& param) {
                           return std::string(param.param.signal == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// A script whose CallBack holds the first progress report until the test
// has sent SIGINT, so that the signal lands while BackgroundRemoval runs.
const char* const kHeldScript = R"(
local release = arg[1]
CallBack = function(status)
  io.stdout:write(status, "\n")
  io.stdout:flush()
  if status == "BackgroundRemoval:%0" then
    local deadline = os.time() + 60
    while os.time() < deadline do
      local flag = io.open(release)
      if flag then flag:close() break end
    end
  end
end
local page = LBitmap.new(3000, 2000, "grey")
local whitened = BackgroundRemoval(page, 30)
io.stdout:write("returned\n")
if whitened then whitened:save(arg[2]) end
)";

TEST(ScriptInterrupt, CtrlCStopsBackgroundRemovalThenTheScript) {
  ScratchFolder folder;
  WriteFile(folder / "held.lua", kHeldScript);
  RunningProgram run({kEngine, folder / "held.lua", folder / "release", folder / "out.png"});
  ASSERT_TRUE(run.WaitForText(false, "BackgroundRemoval:%0", kPatience));
  run.Signal(SIGINT);
  WriteFile(folder / "release", "");
  const ProgramResult result = run.Finish(kPatience);
  EXPECT_EQ(result.exitStatus, 130) << result.err;
  EXPECT_NE(result.out.find("BackgroundRemoval:FALSE"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("BackgroundRemoval:OK"), std::string::npos) << result.out;
  // The script never got past the call.
  EXPECT_EQ(result.out.find("returned"), std::string::npos) << result.out;
  EXPECT_FALSE(FileExists(folder / "out.png"));
}

}  // namespace
}  // namespace e2e
}  // namespace nuv
