// imageengine end to end: scripts that see the module's statuses and both
// script functions, the arg table of the stock interpreter, and clear
// failures for script errors and a missing module.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ImageIO.h"
#include "TestSupport.h"

namespace nuv {
namespace e2e {
namespace {

// Each test writes a Lua script into a scratch folder, runs the engine on it as a separate
// process, and judges the run by its exit status, its two output streams and the files it leaves.
// RunScript does the first two steps. Where the checks are made in Lua, a failed assert ends the
// script with an error and so shows in the exit status, and a final "done" proves that the last
// line was reached. The caller owns the folder, which must outlive the checks on the files in it.
ProgramResult RunScript(const ScratchFolder& folder, const std::string& source,
                        std::vector<std::string> arguments = {},
                        std::vector<std::string> options = {}) {
  WriteFile(folder / "script.lua", source);
  std::vector<std::string> command = {kEngine};
  // Options must come before the script's path, because what follows the path belongs to the
  // script. Options {"--pixel-limit", "50"} and arguments {"one"} give: engine, --pixel-limit, 50,
  // script.lua, one.
  command.insert(command.end(), options.begin(), options.end());
  command.push_back(folder / "script.lua");
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command);
}

// Takes the input as arg[1] and the output as arg[2]. Statuses are collected while the calls run
// and printed after the level line, so standard output holds them in the order they arrived.
const char* const kStatusScript = R"(
local seen = {}
CallBack = function(status) seen[#seen + 1] = status end
local page = assert(LBitmap.read(arg[1]))
local level = GetBkgLevel(page)
local whitened = assert(BackgroundRemoval(page, level))
assert(whitened:save(arg[2]))
print("level " .. level)
for _, status in ipairs(seen) do print(status) end
)";

// The level and the whitened page are worked out a second time in the test's own process, through
// the test helpers, and must agree with what the script got.
TEST(ImageEngine, ScriptSeesStatusesOfBothFunctions) {
  ScratchFolder folder;
  const std::string input = kSamples + "/page-uneven-light-grey.png";
  const ProgramResult run = RunScript(folder, kStatusScript, {input, folder / "out.png"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;

  const imageio::Page page = imageio::ReadPage(input, 0);
  const int level = ProposedStrength(page);
  const std::string out = run.out;
  // The closing newline makes the number match whole: without it, "level 4" would also be found in
  // "level 40".
  const auto levelLine = out.find("level " + std::to_string(level) + "\n");
  const auto levelOk = out.find("GetBkgLevel:OK\n");
  const auto started = out.find("BackgroundRemoval:%0\n");
  const auto done = out.find("BackgroundRemoval:OK\n");
  ASSERT_NE(levelLine, std::string::npos) << out;
  ASSERT_NE(levelOk, std::string::npos) << out;
  ASSERT_NE(started, std::string::npos) << out;
  ASSERT_NE(done, std::string::npos) << out;
  // Offsets in the output stand for the order of arrival. The level line is left out of the
  // comparison because the script prints it ahead of every status, although the level's own status
  // came earlier.
  EXPECT_LT(levelOk, started);
  EXPECT_LT(started, done);
  EXPECT_EQ(PageDifference(WhitenedByEngine(page, level), imageio::ReadPage(folder / "out.png", 0)),
            "");
}

// The script sets no CallBack, so the status has to come from the default one, and on standard
// error, apart from the level that print sends to standard output.
TEST(ImageEngine, DefaultCallBackPrintsStatusLinesWithoutTerminal) {
  ScratchFolder folder;
  const ProgramResult run =
      RunScript(folder, "print(GetBkgLevel(LBitmap.new(64, 64, 'grey')))\n", {}, {});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.err.find("GetBkgLevel:OK\n"), std::string::npos) << run.err;
}

TEST(ImageEngine, ArgumentsReachTheScriptAsInStockLua) {
  ScratchFolder folder;
  // Negative indexes count back from the script at arg[0], so arg[-1] is "50" and arg[-2] is
  // "--pixel-limit". The first of the script's varargs is "one", not its path, hence 'ok'. The
  // count of 2 shows that "two words" stayed one argument.
  const ProgramResult run = RunScript(folder,
                                      "print(arg[-2], arg[-1], arg[0] == (...) and 'no' or 'ok', "
                                      "arg[1], arg[2], select('#', ...))\n",
                                      {"one", "two words"}, {"--pixel-limit", "50"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("--pixel-limit\t50\tok\tone\ttwo words\t2\n"), std::string::npos)
      << run.out;
}

TEST(ImageEngine, BitmapFunctionsWorkFromScripts) {
  ScratchFolder folder;
  // Pixels count from 0 and pages from 1: in a 5 by 4 bitmap (4, 3) is the last pixel and x = 5 is
  // already outside. A failed read returns nil and a message, while a bad pixel or a released
  // bitmap raises an error, which is why those need pcall.
  const ProgramResult run = RunScript(folder, R"(
local page = LBitmap.new(5, 4, "rgb", 300)
page:set(4, 3, 10, 20, 30)
local r, g, b = page:get(4, 3)
assert(r == 10 and g == 20 and b == 30)
assert(page:width() == 5 and page:height() == 4 and page:format() == "rgb")
local grey = LBitmap.new(5, 4, "grey", 150)
grey:set(0, 0, 77)
assert(LBitmap.save(arg[1], {page, grey}))
assert(LBitmap.pages(arg[1]) == 2)
local second = assert(LBitmap.read(arg[1], 2))
assert(second:format() == "grey" and second:get(0, 0) == 77 and second:resolution() == 150)
local missing, message = LBitmap.read(arg[1] .. ".none")
assert(missing == nil and message:find("No such file"), message)
assert(not pcall(page.get, page, 5, 0))
grey:release()
assert(not pcall(grey.width, grey))
print("done")
)",
                                      {folder / "two.tif"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("done"), std::string::npos);
}

// A script that lets go of the bitmap a running call reads, or releases it,
// calls its finaliser or writes its pixels from its CallBack: the call
// still reads live pixels to the end (under the address sanitizer a freed
// one would stop the program), the release, the finaliser and the write
// leave the bitmap alone while the call runs (the workers are reading
// those pixels) and work once it has returned.
TEST(ImageEngine, BitmapInUseByARunningCallStaysAlive) {
  ScratchFolder folder;
  // Row y has 250 at x = y % 48, so (7, 7) is whitened to 255 while (8, 7) and (2, 1) start and
  // stay at 0. If the 20 % status never came, refused would still be nil and its assert would
  // fail. In the closing loop the script keeps no reference to the input bitmap, so only the
  // running call can keep it alive through the collectgarbage in CallBack.
  const ProgramResult run = RunScript(folder, R"(
local statuses = {}
local page = LBitmap.new(48, 1000, "grey")
for y = 0, 999 do page:set(y % 48, y, 250) end
local refused, complaint, setRefused, setComplaint
CallBack = function(status)
  statuses[#statuses + 1] = status
  collectgarbage()
  if status == "BackgroundRemoval:%20" then
    refused = not pcall(page.release, page)
    complaint = select(2, pcall(page.release, page))
    setRefused = not pcall(page.set, page, 2, 1, 9)
    setComplaint = select(2, pcall(page.set, page, 2, 1, 9))
    getmetatable(page).__gc(page)
  end
end
local out = assert(BackgroundRemoval(page, 40))
assert(refused, "the release of a bitmap in use went through")
assert(setRefused, "a write to a bitmap in use went through")
assert(setComplaint:find("in use"), setComplaint)
assert(page:get(2, 1) == 0 and out:get(2, 1) == 0, "the refused write reached the pixels")
page:set(2, 1, 9)
assert(page:get(2, 1) == 9, "a write after the call did not go through")
assert(out:get(7, 7) == 255 and out:get(8, 7) == 0, "the result is not the page's")
assert(page:width() == 48)
page:release()
assert(not pcall(page.width, page))
print(complaint)
for i = 1, 40 do
  statuses = {}
  assert(BackgroundRemoval(LBitmap.new(64, 400 + i, "rgb"), 40), table.concat(statuses, " "))
end
print("done")
)");
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // This is the message of the refused release, which the script prints; the one for the refused
  // write is checked in Lua.
  EXPECT_NE(run.out.find("in use"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("done"), std::string::npos) << run.out;
}

// Finalisers of the script's own userdata run wherever the collector takes
// a step: inside CallBack, and inside the module's delivery of a status,
// which a worker may make under the strip loop's status lock.  Script
// functions called from there are refused like calls from CallBack (a
// run started there would wait for that lock for ever) or answered.
TEST(ImageEngine, ScriptFunctionsInFinalisersRunDuringACallNeverHang) {
  ScratchFolder folder;
  // A pause of 100 starts a new collection as soon as the last one ends, and the large step
  // multiplier makes each step do much work, so finalisers run often. Each status creates at most
  // 20 proxies out of a total of 20000, which is used up after 1000 statuses; this bound keeps
  // finalisers whose calls report statuses themselves from making garbage without end.
  WriteFile(folder / "script.lua", R"(
collectgarbage("setpause", 100)
collectgarbage("setstepmul", 100000)
local small = LBitmap.new(10, 10, "grey")
local left = 20000
local function leaveFinaliser()
  local proxy = newproxy(true)
  getmetatable(proxy).__gc = function()
    BackgroundRemoval(small, 10)
    LocalBackgroundRemoval(small, 10)
    GetBkgLevel(small)
  end
end
CallBack = function(status)
  for i = 1, math.min(20, left) do leaveFinaliser() end
  left = math.max(0, left - 20)
end
for i = 1, 5 do
  local out = assert(BackgroundRemoval(LBitmap.new(2000, 2000, "grey"), 30))
  assert(out:get(1999, 1999) == 0)
end
print("done")
)");
  // RunProgram is called directly because RunScript has no parameter for the time limit, and a
  // deadlock would otherwise never end.
  const ProgramResult run = RunProgram({kEngine, folder / "script.lua"}, std::chrono::seconds(60));
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("done"), std::string::npos) << run.out;
}

// The module traces every bitmap it hands to the script at the debug level.
const char* const kTracedScript = R"(
CallBack = function() end
assert(BackgroundRemoval(LBitmap.new(64, 48, "grey"), 20))
)";
// The numbers are the width and height of the bitmap in kTracedScript, so the two must change
// together.
const char* const kTraceLine = "pushBitmap image w,h: 64 48";

TEST(ImageEngine, LogsNothingByDefault) {
  ScratchFolder folder;
  const ProgramResult run = RunScript(folder, kTracedScript);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err.find("pushBitmap"), std::string::npos) << run.err;
  // When log4cplus has no appender to write to, it complains on standard error under its own name;
  // that must not reach the user either.
  EXPECT_EQ(run.err.find("log4cplus"), std::string::npos) << run.err;
}

TEST(ImageEngine, DebugLevelGoesToTheLogFile) {
  ScratchFolder folder;
  const ProgramResult run =
      RunScript(folder, kTracedScript, {}, {"--log-level", "debug", "--log-file", folder / "log"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(ReadFile(folder / "log").find(kTraceLine), std::string::npos);
  // The trace has to go to the file instead of standard error, not to both.
  EXPECT_EQ(run.err.find("pushBitmap"), std::string::npos) << run.err;
}

TEST(ImageEngine, ErrorLevelLeavesDebugLinesOut) {
  ScratchFolder folder;
  const ProgramResult run = RunScript(folder, kTracedScript, {}, {"--log-level", "error"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err.find("pushBitmap"), std::string::npos) << run.err;
}

TEST(ImageEngine, PropertiesFileConfiguresTheLog) {
  ScratchFolder folder;
  // The level comes from this file, with no --log-level given. The logger's name has to be the one
  // the module logs under, and "trace" ties the appender's settings to that logger. The pattern
  // writes the bare message and a newline.
  WriteFile(folder / "log.properties",
            "log4cplus.logger.ImageEngine=DEBUG, trace\n"
            "log4cplus.appender.trace=log4cplus::FileAppender\n"
            "log4cplus.appender.trace.File=" +
                folder / "trace.log" +
                "\n"
                "log4cplus.appender.trace.layout=log4cplus::PatternLayout\n"
                "log4cplus.appender.trace.layout.ConversionPattern=%m%n\n");
  const ProgramResult run =
      RunScript(folder, kTracedScript, {}, {"--log-config", folder / "log.properties"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(ReadFile(folder / "trace.log").find(kTraceLine), std::string::npos);
}

// The position is the text expected straight after the script's path in the error, such as ":3:
// boom".
struct BrokenScript {
  const char* label;
  const char* source;
  const char* position;
};

class BrokenScripts : public ::testing::TestWithParam<BrokenScript> {};

TEST_P(BrokenScripts, FailWithFileAndLine) {
  ScratchFolder folder;
  const ProgramResult run = RunScript(folder, GetParam().source);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find(folder / "script.lua" + GetParam().position), std::string::npos)
      << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BrokenScripts,
    ::testing::Values(BrokenScript{"RuntimeError", "local a = 1\nlocal b = 2\nerror('boom')\n",
                                   ":3: boom"},
                      BrokenScript{"SyntaxError", "local a = 1\nlocal = 2\n", ":2:"},
                      BrokenScript{"WrongArgument", "\n\nBackgroundRemoval({})\n", ":3:"}),
    [](const ::testing::TestParamInfo<BrokenScript>& param) {
      // The label becomes part of the test's name, so it must be unique in the list and hold only
      // letters, digits and underscores.
      return std::string(param.param.label);
    });

// The name 'inner' can appear only if the traceback is taken in an error handler, while the failed
// function is still on the stack.
TEST(ImageEngine, RuntimeErrorCarriesATraceback) {
  ScratchFolder folder;
  const ProgramResult run =
      RunScript(folder, "local function inner() local x = nil; return x.field end\ninner()\n");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("stack traceback:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("in function 'inner'"), std::string::npos) << run.err;
}

struct MissingModule {
  const char* label;
  const char* path;
  const char* reason;
};

class MissingModules : public ::testing::TestWithParam<MissingModule> {};

// Status 3 tells a start-up failure from a script error, which gives 1, and the absent "ran" shows
// that the script was never started.
TEST_P(MissingModules, AreAClearStartUpError) {
  ScratchFolder folder;
  const ProgramResult run = RunScript(folder, "print('ran')\n", {}, {"--plugin", GetParam().path});
  EXPECT_EQ(run.exitStatus, 3);
  EXPECT_NE(run.err.find(GetParam().path), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(GetParam().reason), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("ran"), std::string::npos);
}

// The two cases fail at different steps: the first path cannot be loaded at all, the second loads
// but lacks the register_in_engine function.
INSTANTIATE_TEST_SUITE_P(Plugins, MissingModules,
                         ::testing::Values(MissingModule{"NoSuchFile",
                                                         "/nonexistent/libnuv_BkgRemoval.so",
                                                         "cannot load the module"},
                                           MissingModule{"NotAPlugin", NUV_NOT_A_PLUGIN,
                                                         "no function register_in_engine"}),
                         [](const ::testing::TestParamInfo<MissingModule>& param) {
                           return std::string(param.param.label);
                         });

}  // namespace
}  // namespace e2e
}  // namespace nuv
