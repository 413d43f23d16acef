/*
 * Checks how status messages reach a Lua host as CallBack('...') chunks. Each fixture owns a
 * script host whose Lua state is handed to the functions under test; the tests then compare the
 * statuses and chunks the host recorded with the lines the log recorder caught. Three
 * parameterised suites cover message length, the exact chunk behind each status, and hosts whose
 * CallBack is missing or misbehaves.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "LogRecorder.h"
#include "OutputStuff.h"
#include "ScriptHost.h"

namespace {

// Counts matches that do not overlap, since each search resumes after the whole previous match:
// "aa" is found once in "aaa". The piece must not be empty, or the search would never advance.
std::size_t CountOf(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + piece.size())) {
    ++count;
  }
  return count;
}

class RunCallBackTest : public LogRecorderTest {
 protected:
  // GoogleTest builds a new fixture for each test, so no status or global carries over; the
  // comparisons with whole vectors depend on that.
  nuv_test::ScriptHost host;
};

struct LengthCase {
  std::size_t length;
  bool delivered;
  std::size_t reports;  // "String too long" reports expected
};

class RunCallBackLength : public RunCallBackTest,
                          public ::testing::WithParamInterface<LengthCase> {};

TEST_P(RunCallBackLength, DeliversWhatFitsAndReportsWhatDoesNot) {
  // The letter m needs no escaping inside the quoted Lua string, so length is the only thing that
  // varies.
  const std::string message(GetParam().length, 'm');

  ::testing::internal::CaptureStderr();
  RunCallBack(host.state(), message.c_str());
  const std::string errors = ::testing::internal::GetCapturedStderr();

  if (GetParam().delivered) {
    EXPECT_EQ(host.Statuses(), std::vector<std::string>{message});
  } else {
    EXPECT_TRUE(host.Statuses().empty());
  }
  EXPECT_EQ(CountOf(errors, "Error:String too long\n"), GetParam().reports);
  // With the count above, this proves that stderr holds nothing else: one report is 22 bytes
  // including its newline, so two reports must make exactly 44.
  EXPECT_EQ(errors.size(), GetParam().reports * std::string("Error:String too long\n").size());
  const std::vector<LoggedLine> lines = Lines();
  ASSERT_EQ(lines.size(), GetParam().reports);
  for (const LoggedLine& line : lines) {
    EXPECT_EQ(line.level, log4cplus::ERROR_LOG_LEVEL);
    EXPECT_EQ(line.text, "Error:String too long");
  }
}

// The wrapper CallBack('') adds 12 characters, so 1987 gives a chunk of 1999 and is delivered,
// while 1988 gives 2000 and is refused. At 1990 the report is expected twice.
INSTANTIATE_TEST_SUITE_P(Lengths, RunCallBackLength,
                         ::testing::Values(LengthCase{1987, true, 0}, LengthCase{1988, false, 1},
                                           LengthCase{1989, false, 1}, LengthCase{1990, false, 2}),
                         [](const ::testing::TestParamInfo<LengthCase>& testInfo) {
                           return "Length" + std::to_string(testInfo.param.length);
                         });

struct SenderCase {
  const char* name;
  std::function<void(lua_State*)> send;
  const char* status;
};

class StatusSender : public RunCallBackTest, public ::testing::WithParamInterface<SenderCase> {};

TEST_P(StatusSender, RunsExactlyTheCallBackChunkOfItsStatus) {
  GetParam().send(host.state());

  const std::string status = GetParam().status;
  EXPECT_EQ(host.Statuses(), std::vector<std::string>{status});
  // Comparing the whole list also fails on a second chunk or different quoting, which the status
  // alone might not reveal.
  EXPECT_EQ(host.Chunks(), std::vector<std::string>{"CallBack('" + status + "')"});
  EXPECT_TRUE(Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Senders, StatusSender,
    ::testing::Values(
        SenderCase{"OkBackgroundRemoval", [](lua_State* L) { CallBackOK("BackgroundRemoval", L); },
                   "BackgroundRemoval:OK"},
        SenderCase{"OkGetBkgLevel", [](lua_State* L) { CallBackOK("GetBkgLevel", L); },
                   "GetBkgLevel:OK"},
        SenderCase{"FailBackgroundRemoval",
                   [](lua_State* L) { CallBackFail("BackgroundRemoval", L); },
                   "BackgroundRemoval:FAIL"},
        SenderCase{"FailGetBkgLevel", [](lua_State* L) { CallBackFail("GetBkgLevel", L); },
                   "GetBkgLevel:FAIL"},
        SenderCase{"UnsupportedFormat", [](lua_State* L) { CallBackUnsupportedFormat(L); },
                   "BackgroundRemoval:FAIL - Only RGB or Gray images supported."},
        SenderCase{"False", [](lua_State* L) { CallBackFalse(L); }, "BackgroundRemoval:FALSE"}),
    [](const ::testing::TestParamInfo<SenderCase>& testInfo) { return testInfo.param.name; });

struct HostCase {
  const char* name;
  const char* hostScript;
};

class UncooperativeHost : public RunCallBackTest, public ::testing::WithParamInterface<HostCase> {};

// Whatever the host's CallBack is or does, the caller's stack is unchanged,
// the values on it are intact and nothing is reported.
TEST_P(UncooperativeHost, LeavesTheStackAsItWas) {
  ASSERT_EQ(host.Run(GetParam().hostScript), "");
  lua_State* L = host.state();
  // Two marker values of different types lie under whatever the calls push, so a surplus pop or an
  // overwritten slot shows up.
  lua_pushstring(L, "below");
  lua_pushinteger(L, 42);
  const int top = lua_gettop(L);

  ::testing::internal::CaptureStderr();
  CallBackOK("GetBkgLevel", L);
  CallBackFalse(L);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // This must hold before the markers are read, because -1 and -2 name them only while the top is
  // unchanged.
  ASSERT_EQ(lua_gettop(L), top);
  EXPECT_EQ(lua_tointeger(L, -1), 42);
  EXPECT_STREQ(lua_tostring(L, -2), "below");
  EXPECT_TRUE(Lines().empty());
}

// The scripts cover a nil and a non-callable global, error values that are a string and a table,
// and surplus results, up to 5000 at once.
INSTANTIATE_TEST_SUITE_P(
    Hosts, UncooperativeHost,
    ::testing::Values(HostCase{"NoCallBack", "CallBack = nil"},
                      HostCase{"CallBackNotAFunction", "CallBack = 7"},
                      HostCase{"CallBackRaises", "function CallBack(s) error('refused ' .. s) end"},
                      HostCase{"CallBackRaisesATable", "function CallBack(s) error({s}) end"},
                      HostCase{"CallBackReturnsSeveral",
                               "function CallBack(s) return s, 1, 2, {}, nil, 'x' end"},
                      HostCase{"CallBackReturnsMany",
                               "function CallBack(s) local t = {} for i = 1, 5000 do t[i] = i end "
                               "return unpack(t) end"}),
    [](const ::testing::TestParamInfo<HostCase>& testInfo) { return testInfo.param.name; });

}  // namespace
