// Stopping real runs with real signals: the running page stops through the
// cancel event, nothing half-written is left behind, and the exit status
// tells which signal it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ImageIO.h"
#include "TestSupport.h"

namespace nuv {
namespace e2e {
namespace {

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
    imageio::Page page = imageio::MakePage(8000, 10000, imageio::PixelFormat::Grey8, 300);
    for (std::size_t i = 0; i < page.pixels.size(); ++i) {
      page.pixels[i] = static_cast<std::uint8_t>(i % 61 == 0 ? 30 : 205 + i % 23);
    }
    imageio::WritePages(BigPage(), {page}, imageio::FileFormat::Pnm);
  }
  static void TearDownTestSuite() { s_folder.reset(); }
  static std::string BigPage() { return *s_folder / "big.pgm"; }

  static std::unique_ptr<ScratchFolder> s_folder;
};

std::unique_ptr<ScratchFolder> BigPageRun::s_folder;

TEST_P(BigPageRun, StopsWithoutLeavingOutput) {
  ScratchFolder out;
  RunningProgram run({kWhitener, "--progress", "lines", BigPage(), "-o", out / "whitened.pgm"});
  ASSERT_TRUE(run.WaitForText(true, "big.pgm page 1/1: 0%", kPatience));
  const pid_t pid = run.Pid();
  run.Signal(GetParam().signal);
  const ProgramResult result = run.Finish(kPatience);
  EXPECT_EQ(result.exitStatus, GetParam().exitStatus) << result.err;
  EXPECT_NE(result.err.find("interrupted"), std::string::npos) << result.err;
  // Neither the output nor its temporary file, nor the cancel event.
  EXPECT_EQ(FolderEntries(out.path()), std::vector<std::string>{});
  EXPECT_FALSE(CancelEventLeft(pid));
}

INSTANTIATE_TEST_SUITE_P(Signals, BigPageRun,
                         ::testing::Values(Stop{SIGINT, 130}, Stop{SIGTERM, 143},
                                           Stop{SIGHUP, 129}),
                         [](const ::testing::TestParamInfo<Stop>& param) {
                           return std::string("SIG") + sigabbrev_np(param.param.signal);
                         });

// Reads the first line of standard output, then goes away as `| head -1`
// does: the program must stop with 141, saying nothing, its event gone.
void ExpectQuietStopAfterFirstLine(const std::vector<std::string>& command) {
  RunningProgram run(command);
  ASSERT_TRUE(run.WaitForText(false, "\n", kPatience));
  const pid_t pid = run.Pid();
  run.CloseOutput();
  const ProgramResult result = run.Finish(kPatience);
  EXPECT_EQ(result.exitStatus, 141) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(CancelEventLeft(pid));
}

// `bkgremoval ... | head -1`: once the reader of the page lines has gone,
// the run stops quietly, leaving no temporary file and no event, whether
// the pages go one at a time or pipelined.
class BrokenStandardOutput : public ::testing::TestWithParam<const char*> {};

TEST_P(BrokenStandardOutput, StopsQuietlyAndLeavesNothing) {
  ScratchFolder folder;
  const std::string in = folder / "in";
  const std::string out = folder / "out";
  ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
  imageio::Page page = imageio::MakePage(1500, 2000, imageio::PixelFormat::Grey8, 300);
  for (std::size_t i = 0; i < page.pixels.size(); ++i) {
    page.pixels[i] = static_cast<std::uint8_t>(i % 53 == 0 ? 30 : 205 + i % 19);
  }
  imageio::WritePages(in + "/page.pgm", {page}, imageio::FileFormat::Pnm);
  const std::string bytes = ReadFile(in + "/page.pgm");
  for (int i = 1; i < 24; ++i) WriteFile(in + "/page-" + std::to_string(100 + i) + ".pgm", bytes);
  ExpectQuietStopAfterFirstLine(
      {kWhitener, "--jobs", GetParam(), in, "--out-dir", out, "--format", "tiff"});
  for (const std::string& name : FolderEntries(out)) {
    EXPECT_EQ(name.rfind(".nuv-partial-", 0), std::string::npos) << "temporary file " << name;
  }
  EXPECT_LT(FolderEntries(out).size(), 24U);
}

INSTANTIATE_TEST_SUITE_P(Jobs, BrokenStandardOutput, ::testing::Values("1", "4"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string("jobs_") + param.param;
                         });

// A page written through to a pipe (-o -, -o FIFO) stops as any run does,
// whatever the reader does: one that goes away ends the run quietly, and one
// that stops reading, or never comes, cannot hold up a stop request.
class PassThroughStop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_folder = std::make_unique<ScratchFolder>();
    imageio::Page page = imageio::MakePage(1500, 2000, imageio::PixelFormat::Grey8, 300);
    for (std::size_t i = 0; i < page.pixels.size(); ++i) {
      page.pixels[i] = static_cast<std::uint8_t>(i % 53 == 0 ? 30 : 205 + i % 19);
    }
    imageio::WritePages(Page(), {page}, imageio::FileFormat::Pnm);
  }
  static void TearDownTestSuite() { s_folder.reset(); }
  static std::string Page() { return *s_folder / "page.pgm"; }

  static std::unique_ptr<ScratchFolder> s_folder;
};

std::unique_ptr<ScratchFolder> PassThroughStop::s_folder;

TEST_F(PassThroughStop, StandardOutputsReaderGoingAwayEndsTheRunQuietly) {
  ExpectQuietStopAfterFirstLine({kWhitener, Page(), "-o", "-", "--format", "pnm"});
}

TEST_F(PassThroughStop, StandardOutputsReaderThatHangsDoesNotHoldUpSigterm) {
  RunningProgram run({kWhitener, Page(), "-o", "-", "--format", "pnm"});
  ASSERT_TRUE(run.StallOutput(kPatience));
  const pid_t pid = run.Pid();
  run.Signal(SIGTERM);
  const ProgramResult result = run.Finish(std::chrono::seconds(30));
  EXPECT_EQ(result.exitStatus, 143) << result.err;
  EXPECT_NE(result.err.find("interrupted; standard output was not written"), std::string::npos)
      << result.err;
  EXPECT_FALSE(CancelEventLeft(pid));
}

// The FIFO's reader opens it and reads nothing: the program fills it and
// waits for room when Ctrl-C comes.
TEST_F(PassThroughStop, CtrlCWhileAFifoWaitsForItsReaderIsAnInterruption) {
  ScratchFolder folder;
  const std::string fifo = folder / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  const int capacity = fcntl(reader, F_GETPIPE_SZ);
  RunningProgram run({kWhitener, Page(), "-o", fifo, "--format", "pnm"});
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int queued = 0;
  while ((ioctl(reader, FIONREAD, &queued) != 0 || queued < capacity) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(queued, capacity) << "the program never filled the FIFO";
  run.Signal(SIGINT);
  const ProgramResult result = run.Finish(kPatience);
  close(reader);
  EXPECT_EQ(result.exitStatus, 130) << result.err;
  EXPECT_NE(result.err.find("interrupted; " + fifo + " was not written"), std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("failed"), std::string::npos) << result.err;
  EXPECT_EQ(FolderEntries(folder.path()), std::vector<std::string>{"pipe"});
}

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

// The script run from a coroutine, as a script that drives its pages from
// one does, which goes on for ever unless stopped.
std::string InCoroutine(const std::string& script) {
  return "coroutine.wrap(function()\n" + script + "while true do end\nend)()\n";
}

struct HeldCall {
  std::string function;
  bool inCoroutine;
};

void PrintTo(const HeldCall& call, std::ostream* out) {
  *out << call.function << (call.inCoroutine ? " in a coroutine" : "");
}

// The same for each module function that converts in strips, called from
// the script's main chunk and from a coroutine: while it runs, Ctrl-C
// stops it through the cancel event and leaves its CallBack alone, and the
// script stops once the function has returned (in a coroutine, a few
// instructions later).
class HeldRun : public ::testing::TestWithParam<HeldCall> {};

std::string ReplacedWord(std::string text, const std::string& word, const std::string& by) {
  for (std::size_t at = text.find(word); at != std::string::npos;
       at = text.find(word, at + by.size())) {
    text.replace(at, word.size(), by);
  }
  return text;
}

TEST_P(HeldRun, CtrlCStopsTheFunctionThenTheScript) {
  const std::string function = GetParam().function;
  ScratchFolder folder;
  std::string script = ReplacedWord(kHeldScript, "BackgroundRemoval", function);
  if (GetParam().inCoroutine) script = InCoroutine(script);
  WriteFile(folder / "held.lua", script);
  RunningProgram run({kEngine, folder / "held.lua", folder / "release", folder / "out.png"});
  ASSERT_TRUE(run.WaitForText(false, function + ":%0", kPatience));
  run.Signal(SIGINT);
  // The function must have been asked to stop before its CallBack returns.
  ASSERT_TRUE(WaitForCancelRequest(run.Pid(), kPatience));
  WriteFile(folder / "release", "");
  const ProgramResult result = run.Finish(kPatience);
  EXPECT_EQ(result.exitStatus, 130) << result.err;
  EXPECT_NE(result.out.find(function + ":FALSE"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find(function + ":OK"), std::string::npos) << result.out;
  if (!GetParam().inCoroutine) {
    // The script never got past the call.
    EXPECT_EQ(result.out.find("returned"), std::string::npos) << result.out;
  }
  EXPECT_FALSE(FileExists(folder / "out.png"));
}

INSTANTIATE_TEST_SUITE_P(ScriptInterrupt, HeldRun,
                         ::testing::Values(HeldCall{"BackgroundRemoval", false},
                                           HeldCall{"LocalBackgroundRemoval", false},
                                           HeldCall{"BackgroundRemoval", true},
                                           HeldCall{"LocalBackgroundRemoval", true}),
                         [](const ::testing::TestParamInfo<HeldCall>& param) {
                           return param.param.function +
                                  (param.param.inCoroutine ? "InACoroutine" : "");
                         });

// Pure Lua that never calls the module stops at Ctrl-C as well, in the
// main chunk and in coroutines made before the signal, nested ones too.
TEST(ScriptInterrupt, CtrlCStopsALoopInAnyCoroutine) {
  const char* const scripts[] = {
      "print('spinning') io.stdout:flush() while true do end\n",
      "coroutine.wrap(function() print('spinning') io.stdout:flush() while true do end end)()\n",
      "local inner = coroutine.create(function()\n"
      "  print('spinning') io.stdout:flush() while true do end end)\n"
      "coroutine.wrap(function() coroutine.resume(inner) end)()\n"
      "while true do end\n",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    ScratchFolder folder;
    WriteFile(folder / "spin.lua", script);
    RunningProgram run({kEngine, folder / "spin.lua"});
    ASSERT_TRUE(run.WaitForText(false, "spinning", kPatience));
    run.Signal(SIGINT);
    const ProgramResult result = run.Finish(std::chrono::seconds(20));
    EXPECT_EQ(result.exitStatus, 130) << result.err;
    EXPECT_NE(result.err.find("interrupted"), std::string::npos) << result.err;
  }
}

// A script that prints on and on into a pipe whose reader has gone stops
// quietly at its next instruction.
TEST(ScriptInterrupt, BrokenStandardOutputStopsTheScriptQuietly) {
  ScratchFolder folder;
  WriteFile(folder / "chatty.lua", "for i = 1, 1e9 do print(i) end\n");
  ExpectQuietStopAfterFirstLine({kEngine, folder / "chatty.lua"});
}

}  // namespace
}  // namespace e2e
}  // namespace nuv
