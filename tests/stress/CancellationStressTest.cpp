// Cancellation at random moments of "BackgroundRemoval" runs on pages big
// enough to be cut into strips.  Whatever the moment, a run ends either with
// "BackgroundRemoval:OK" and a complete, correct bitmap, or with exactly one
// "BackgroundRemoval:FALSE", no result and its output already released; and
// the next run after a cancellation works normally.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ModuleHost.h"
#include "Pages.h"
#include "Win32Kernel.h"

extern "C" {
#include <lua.h>
}

namespace {

using nuv_test::CallOutcome;
using nuv_test::ModuleHost;
using nuv_test::ScriptHost;

constexpr int kStrength = 40;
constexpr int kTimedRounds = 150;
constexpr int kRoundsPerProgressPoint = 3;

std::string ProgressStatus(int percent) {
  return "BackgroundRemoval:%" + std::to_string(percent);
}

class Cancellation : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = "Local\\IMAGEENG_CANCELED_EVENT_" + std::to_string(_getpid());
    m_cancelEvent = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(m_cancelEvent, nullptr);
    // 50 strips: progress points at 0, 10, ..., 90.
    m_page = stress::NewPage(1000, 800, IMAGE_FORMAT_RGB24, m_random);
    m_host.PushBitmap(m_page);
    lua_setglobal(m_host.state(), "page");
    m_expected = stress::ExpectedWhitening(*m_page, kStrength);
  }
  void TearDown() override { CloseHandle(m_cancelEvent); }

  CallOutcome Whiten() {
    lua_State* L = m_host.state();
    lua_getglobal(L, "page");
    lua_pushinteger(L, kStrength);
    return m_host.Call("BackgroundRemoval", 2);
  }

  // Checks one run by its outcome; true when it was cancelled.
  bool CheckRun(const CallOutcome& outcome) {
    lua_State* L = m_host.state();
    EXPECT_EQ(outcome.status, 0) << outcome.error;
    const auto count = [&outcome](const char* status) {
      return std::count(outcome.statuses.begin(), outcome.statuses.end(), status);
    };
    const bool cancelled = outcome.results == 0;
    if (cancelled) {
      EXPECT_EQ(count("BackgroundRemoval:FALSE"), 1);
      EXPECT_EQ(outcome.statuses.back(), "BackgroundRemoval:FALSE");
      // Only the page itself is alive: the run released its output.
      EXPECT_EQ(BitmapBuffer::LiveInstances(), 1);
    } else {
      EXPECT_EQ(outcome.results, 1);
      EXPECT_EQ(count("BackgroundRemoval:FALSE"), 0);
      EXPECT_EQ(outcome.statuses.back(), "BackgroundRemoval:OK");
      const BitmapBuffer* output = ScriptHost::BitmapAt(L, -1);
      EXPECT_NE(output, nullptr);
      if (output != nullptr) {
        EXPECT_TRUE(stress::RowBytes(*output) == m_expected)
            << "the output differs from the page whitened in one go";
      }
    }
    EXPECT_EQ(count("BackgroundRemoval:FAIL"), 0);
    lua_settop(L, 0);
    m_host.CollectGarbage();
    EXPECT_EQ(BitmapBuffer::LiveInstances(), 1);
    return cancelled;
  }

  // A request that came after the run's last progress point is still
  // pending; a host clears it before it starts the next run.
  void ClearLeftoverRequest() { ResetEvent(m_cancelEvent); }

  void ExpectNextRunCompletes() {
    const CallOutcome outcome = Whiten();
    EXPECT_FALSE(CheckRun(outcome)) << "the run after a cancellation was cancelled too";
  }

  std::chrono::microseconds TypicalRunTime() {
    std::vector<std::chrono::microseconds> times;
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(CheckRun(Whiten()));
      times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }

  std::mt19937 m_random{4242};
  ModuleHost m_host;
  HANDLE m_cancelEvent = nullptr;
  BitmapBuffer* m_page = nullptr;
  std::vector<std::uint8_t> m_expected;
};

// Every tenth round the stop comes before the run and every tenth after it,
// so that both outcomes come however the load on the machine stretches or
// shortens the runs against the typical time measured at the start.
TEST_F(Cancellation, AtRandomMomentsFromAnotherThread) {
  const std::chrono::microseconds runTime = TypicalRunTime();
  // From before the run starts to past its end.
  std::uniform_int_distribution<long> delay(0, runTime.count() * 3 / 2);
  int cancelled = 0;
  for (int round = 0; round < kTimedRounds; ++round) {
    const std::chrono::microseconds wait(delay(m_random));
    const bool before = round % 10 == 0;
    const bool after = round % 10 == 5;
    if (before) SetEvent(m_cancelEvent);
    std::thread host([this, wait, before, after] {
      if (before || after) return;
      std::this_thread::sleep_for(wait);
      SetEvent(m_cancelEvent);
    });
    const CallOutcome outcome = Whiten();
    host.join();
    if (after) SetEvent(m_cancelEvent);
    const bool wasCancelled = CheckRun(outcome);
    ClearLeftoverRequest();
    if (wasCancelled) {
      ++cancelled;
      ExpectNextRunCompletes();
    }
    ASSERT_FALSE(HasFailure()) << "round " << round << ", signal after " << wait.count() << " us";
  }
  RecordProperty("cancelled_runs", cancelled);
  EXPECT_GT(cancelled, 0);
  EXPECT_LT(cancelled, kTimedRounds);
}

// The host's CallBack signals the stop while it shows a progress figure: the
// run stops at the next progress point, if there is one after it.
TEST_F(Cancellation, FromTheCallBackAtEveryProgressPoint) {
  for (int percent = 0; percent <= 90; percent += 10) {
    for (int round = 0; round < kRoundsPerProgressPoint; ++round) {
      bool signalled = false;
      const std::string trigger = ProgressStatus(percent);
      m_host.OnStatus([&](const std::string& status) {
        if (status == trigger) {
          SetEvent(m_cancelEvent);
          signalled = true;
        }
      });
      const CallOutcome outcome = Whiten();
      m_host.OnStatus(nullptr);
      const bool cancelled = CheckRun(outcome);
      // A figure already shown within the last 10 s is not shown again, so
      // the trigger may not come; 90 is the last point, with none after it.
      EXPECT_EQ(cancelled, signalled && percent < 90) << trigger;
      ClearLeftoverRequest();
      ExpectNextRunCompletes();
      ASSERT_FALSE(HasFailure()) << "signal at " << trigger << ", round " << round;
    }
  }
}

}  // namespace
