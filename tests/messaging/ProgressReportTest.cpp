/*
 * Checks when ReportProgress passes a figure to the host's CallBack, with a clock the tests move
 * by hand and a Lua host that records each text. The fixture resets the reporter's state and
 * installs the clock; Report() then makes one call and returns only what that call delivered. A
 * changed figure must go out at once, an unchanged one only after ten seconds, and a pending stop
 * request must hold the report back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
}

#include "EventPeerProcess.h"
#include "FunctionStatuses.h"
#include "LogRecorder.h"
#include "OutputStuff.h"
#include "ProgressClock.h"
#include "ScriptHost.h"
#include "Win32Kernel.h"

namespace {

using boost::posix_time::milliseconds;
using boost::posix_time::ptime;

// The clock the reporter reads; tests move it by hand.
ptime fakeNow(boost::gregorian::date(2024, 3, 1), boost::posix_time::hours(12));
// Makes FakeClock throw. It is global, so SetUp clears it to keep one test's failure setting out
// of the next.
bool fakeClockFails = false;

ptime FakeClock() {
  if (fakeClockFails) throw std::runtime_error("clock unreadable");
  return fakeNow;
}

// Lets a host script's CallBack take time: advance(ms).
int AdvanceClock(lua_State* L) {
  fakeNow += milliseconds(luaL_checkinteger(L, 1));
  return 0;
}

class ProgressTest : public LogRecorderTest {
 protected:
  void SetUp() override {
    LogRecorderTest::SetUp();
    // The last figure and its time outlive a test, so they are cleared here. fakeNow is not set
    // back, which is why tests should rely only on the time they add.
    nuv::ResetProgressState();
    nuv::SetProgressClock(&FakeClock);
    fakeClockFails = false;
  }
  void TearDown() override {
    nuv::SetProgressClock(nullptr);
    nuv::ResetProgressState();
    LogRecorderTest::TearDown();
  }
  // Reports percent and returns what CallBack received from this call.
  std::vector<std::string> Report(int percent, bool expectedResult = true) {
    // The host's record grows during the whole test; the count taken here marks where this call's
    // texts begin.
    const std::size_t before = host.Statuses().size();
    const int top = lua_gettop(host.state());
    EXPECT_EQ(ReportProgress(host.state(), percent), expectedResult);
    // The Lua stack must be level after each outcome, sent, held back or stopped, or repeated
    // reports would gradually fill it.
    EXPECT_EQ(lua_gettop(host.state()), top);
    const std::vector<std::string> all = host.Statuses();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  }

  nuv_test::ScriptHost host;
};

std::vector<std::string> Sent(int percent) {
  return {"BackgroundRemoval:%" + std::to_string(percent)};
}
const std::vector<std::string> NOTHING;

// One call: move the clock, report, expect something sent or nothing.
struct Step {
  // Applied before the report; a negative value imitates a clock that was set back.
  long advanceMs;
  int percent;
  bool sent;
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

class ProgressScenario : public ProgressTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(ProgressScenario, SendsChangesAtOnceAndRepeatsAfterTenWholeSeconds) {
  int stepNumber = 0;
  for (const Step& step : GetParam().steps) {
    fakeNow += milliseconds(step.advanceMs);
    EXPECT_EQ(Report(step.percent), step.sent ? Sent(step.percent) : NOTHING)
        << "step " << stepNumber;
    ++stepNumber;
  }
}

// In SameFigureWaitsTenWholeSeconds the age runs 1, 9999, 10000 ms and only the last is sent,
// after which the count restarts. In FirstMinusOneIsNot the first -1 counts as a repeat and just
// starts the clock, so it goes out 9999 + 1 ms later. In ClockSetBackHoldsTheFigureBack the age
// turns negative, then reaches -100000 + 109999 = 9999 and finally 10000.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProgressScenario,
    ::testing::Values(
        Scenario{"FirstZeroIsSent", {{0, 0, true}}},
        Scenario{"FirstMinusOneIsNot", {{0, -1, false}, {9999, -1, false}, {1, -1, true}}},
        Scenario{"SameFigureWaitsTenWholeSeconds",
                 {{0, 10, true},
                  {1, 10, false},
                  {9998, 10, false},
                  {1, 10, true},
                  {5000, 10, false},
                  {5000, 10, true}}},
        Scenario{"ChangedFigureGoesAtOnce",
                 {{0, 10, true}, {1, 20, true}, {1, 10, true}, {0, 30, true}, {0, 30, false}}},
        Scenario{"ClockSetBackHoldsTheFigureBack",
                 {{0, 30, true}, {-100000, 30, false}, {100000 + 9999, 30, false}, {1, 30, true}}},
        Scenario{"ClockSetBackStillSendsChanges", {{0, 30, true}, {-100000, 40, true}}}),
    [](const ::testing::TestParamInfo<Scenario>& testInfo) { return testInfo.param.name; });

// The age of a report counts from the end of its delivery: a CallBack that
// takes 5 s pushes the next repeat back by 5 s.
// The figures of another script function are another text: one is not
// held back as a repeat of the other, while each function's own repeat
// still waits.
TEST_F(ProgressTest, AnotherFunctionsFigureIsNotARepeat) {
  const auto reportOf = [this](const char* function, int percent) {
    const std::size_t before = host.Statuses().size();
    EXPECT_TRUE(ReportProgressOf(function, host.state(), percent));
    const std::vector<std::string> all = host.Statuses();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  };
  EXPECT_EQ(Report(0), Sent(0));
  EXPECT_EQ(reportOf("LocalBackgroundRemoval", 0),
            std::vector<std::string>{"LocalBackgroundRemoval:%0"});
  EXPECT_EQ(reportOf("LocalBackgroundRemoval", 0), NOTHING);
  // The clock has not moved, so 0 goes out again only because the other function's text was sent
  // in between; the next call is a plain repeat.
  EXPECT_EQ(Report(0), Sent(0));
  EXPECT_EQ(Report(0), NOTHING);
}

TEST_F(ProgressTest, SlowCallBackDelaysTheNextRepeat) {
  lua_register(host.state(), "advance", AdvanceClock);
  // The local keeps the recording CallBack reachable after the global name is taken over by the
  // slower one.
  ASSERT_EQ(host.Run("local record = CallBack\n"
                     "function CallBack(s) record(s) advance(5000) end"),
            "");

  EXPECT_EQ(Report(50), Sent(50));
  // Counted from the start of the delivery, the age would now be 5000 + 9900 = 14900 ms and the
  // figure due; counted from its end it is 9900, and the next 100 ms complete the ten seconds.
  fakeNow += milliseconds(9900);
  EXPECT_EQ(Report(50), NOTHING);
  fakeNow += milliseconds(100);
  EXPECT_EQ(Report(50), Sent(50));
}

TEST_F(ProgressTest, HostThatRefusesTheTextCountsAsDelivered) {
  ASSERT_EQ(host.Run("function CallBack(s) error('no') end"), "");
  EXPECT_TRUE(ReportProgress(host.state(), 10));
  ASSERT_EQ(host.Run("statuses = {}\n"
                     "function CallBack(s) statuses[#statuses + 1] = s end"),
            "");
  // CallBack raised an error on the first 10, yet the figure was remembered, so with a working
  // CallBack it is still held back as a repeat.
  EXPECT_EQ(Report(10), NOTHING);
}

class ProgressWithCancelEvent : public ProgressTest {
 protected:
  void SetUp() override {
    ProgressTest::SetUp();
    // Manual-reset, so the signal stays until someone resets it; a later timeout on this event
    // proves that the reporter did.
    event_ = CreateEventA(nullptr, TRUE, FALSE, CancelEventNameOf(getpid()).c_str());
    ASSERT_NE(event_, nullptr);
  }
  void TearDown() override {
    if (event_ != nullptr) CloseHandle(event_);
    ProgressTest::TearDown();
  }
  HANDLE event_ = nullptr;
};

TEST_F(ProgressWithCancelEvent, StopRequestReturnsFalseSendsNothingAndIsConsumed) {
  ASSERT_EQ(RunEventPeer("signal", CancelEventNameOf(getpid())), 0);

  EXPECT_EQ(Report(0, false), NOTHING);
  EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_TIMEOUT);
  const std::vector<LoggedLine> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log4cplus::DEBUG_LOG_LEVEL);
  EXPECT_EQ(lines[0].text, "Canceled() :" + CancelEventNameOf(getpid()));

  // The request is used up and the refused 0 was not remembered, so it goes out as a first figure.
  EXPECT_EQ(Report(0), Sent(0));
}

// A refused report leaves the last figure and time as they were.
TEST_F(ProgressWithCancelEvent, StopRequestLeavesTheStateAlone) {
  EXPECT_EQ(Report(10), Sent(10));
  fakeNow += milliseconds(1000);
  SetEvent(event_);
  // Had this refused 20 been stored, the next one would look like a repeat only 1000 ms after the
  // last delivery and be held back.
  EXPECT_EQ(Report(20, false), NOTHING);

  EXPECT_EQ(Report(20), Sent(20)) << "20 was never sent, so it is a change";
  EXPECT_EQ(Report(20), NOTHING);
}

TEST_F(ProgressWithCancelEvent, StopBeforeTheFirstReportLeavesTheClockUnset) {
  SetEvent(event_);
  // A first -1 counts as unchanged and can go out only by its age. If this refused call started
  // the clock, the one 60000 ms later would be due and sent.
  EXPECT_EQ(Report(-1, false), NOTHING);
  fakeNow += milliseconds(60000);
  EXPECT_EQ(Report(-1), NOTHING) << "the first call past the check starts the clock";
}

// A clock that cannot be read must not throw into the strip loop; changed
// figures still go out, and an unchanged one is not repeated.
TEST_F(ProgressTest, UnreadableClockThrowsNothing) {
  fakeClockFails = true;
  EXPECT_NO_THROW(EXPECT_EQ(Report(0), Sent(0)));
  // A minute has passed, but with no readable time the age is unknown and the unchanged figure
  // stays back.
  fakeNow += milliseconds(60000);
  EXPECT_NO_THROW(EXPECT_EQ(Report(0), NOTHING));
  EXPECT_NO_THROW(EXPECT_EQ(Report(10), Sent(10)));

  fakeClockFails = false;
  // The 10 above was sent without a time to count from, so this call only starts the count and the
  // repeat follows 10000 ms later.
  EXPECT_EQ(Report(10), NOTHING) << "a readable clock starts the count afresh";
  fakeNow += milliseconds(10000);
  EXPECT_EQ(Report(10), Sent(10));
}

}  // namespace
