// 2000 script calls in one process, one after another: whitening and level
// detection of pages of random sizes, formats and strengths, mixed with
// calls that are refused (unsupported format), that fail their argument
// check (a Lua error) and that are cancelled.  Every call must end as its
// kind says, every result must be right, and after a warm-up resident
// memory must stay flat and no bitmap, descriptor or event may be left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "ModuleHost.h"
#include "Pages.h"
#include "ProcessResources.h"
#include "Win32Kernel.h"

extern "C" {
#include <lua.h>
}

namespace {

using nuv_test::CallOutcome;
using nuv_test::ModuleHost;
using nuv_test::ScriptHost;

constexpr int kWarmUpCalls = 200;
// The total includes the warm-up, so 1800 calls run between the two measurements.
constexpr int kCalls = 2000;
// Room for the allocator's own bookkeeping over a run that frees all it
// takes; one leaked page per call would exceed it many times over.
constexpr std::size_t kResidentToleranceKb = 16 * 1024;

enum class CallKind { kWhiten, kLevel, kRefused, kBadArgument, kCancelled };

struct Footprint {
  std::size_t residentKb;
  std::size_t descriptors;
  std::set<std::string> eventObjects;
};

// Free memory goes back to the system first, and the braced values are evaluated left to right, so
// resident memory is read before the set of event names is built.
Footprint Measure() {
  ReturnFreeMemory();
  return {ResidentKilobytes(), OpenDescriptorCount(), EventObjectsOfProcess(_getpid())};
}

class SequentialCalls : public ::testing::Test {
 protected:
  // The name carries this process's id, the same ending that Measure looks for. The handle stays
  // open until TearDown, across both measurements.
  void SetUp() override {
    const std::string name = "Local\\IMAGEENG_CANCELED_EVENT_" + std::to_string(_getpid());
    m_cancelEvent = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(m_cancelEvent, nullptr);
  }
  void TearDown() override { CloseHandle(m_cancelEvent); }

  // Out of 100 draws, about 60 whiten, 25 detect the level, and 5 each are refused, fail their
  // argument check or are cancelled.
  CallKind DrawKind() {
    const int draw = std::uniform_int_distribution<int>(0, 99)(m_random);
    if (draw < 60) return CallKind::kWhiten;
    if (draw < 85) return CallKind::kLevel;
    if (draw < 90) return CallKind::kRefused;
    if (draw < 95) return CallKind::kBadArgument;
    return CallKind::kCancelled;
  }

  // Mostly small pages, now and then one tall enough to be cut into strips.
  BitmapBuffer* DrawPage(ImageFormat format) {
    std::uniform_int_distribution<unsigned> side(1, 600);
    const unsigned width = side(m_random);
    const bool tall = std::uniform_int_distribution<int>(0, 9)(m_random) == 0;
    // A tall page has 400 to 700 rows, for example 400 + 301 / 2 = 550; the others have 1 to 600.
    const unsigned height = tall ? 400 + side(m_random) / 2 : side(m_random);
    return stress::NewPage(width, height, format, m_random);
  }

  ImageFormat DrawFormat() {
    return std::uniform_int_distribution<int>(0, 1)(m_random) == 0 ? IMAGE_FORMAT_GRAY8
                                                                   : IMAGE_FORMAT_RGB24;
  }

  void Whiten(bool cancelled) {
    BitmapBuffer* page = DrawPage(DrawFormat());
    m_host.PushBitmap(page);
    const bool withStrength = std::uniform_int_distribution<int>(0, 4)(m_random) != 0;
    // The range goes past the limits on purpose: a drawn 117 must give the same rows as 100, and
    // -130 the same as -100. When the argument is left out, the result is compared with strength
    // 10.
    const int strength =
        withStrength ? std::uniform_int_distribution<int>(-130, 130)(m_random) : 10;
    if (withStrength) lua_pushinteger(m_host.state(), strength);
    // Signalling before the call makes the cancellation independent of timing.
    if (cancelled) SetEvent(m_cancelEvent);
    const CallOutcome outcome = m_host.Call("BackgroundRemoval", withStrength ? 2 : 1);
    // The event is manual-reset and stays signalled until reset. This comes before the assertions,
    // which return from the function on failure, so the request is cleared on every path.
    ResetEvent(m_cancelEvent);
    ASSERT_EQ(outcome.status, 0) << outcome.error;
    if (cancelled) {
      ASSERT_EQ(outcome.results, 0);
      ASSERT_EQ(outcome.statuses.back(), "BackgroundRemoval:FALSE");
      return;
    }
    ASSERT_EQ(outcome.results, 1);
    ASSERT_EQ(outcome.statuses.back(), "BackgroundRemoval:OK");
    const BitmapBuffer* output = ScriptHost::BitmapAt(m_host.state(), -1);
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(stress::RowBytes(*output),
              stress::ExpectedWhitening(*page, std::clamp(strength, -100, 100)))
        << page->width << "x" << page->height << " format " << page->format << " strength "
        << strength;
  }

  void Level() {
    m_host.PushBitmap(DrawPage(DrawFormat()));
    const CallOutcome outcome = m_host.Call("GetBkgLevel", 1);
    ASSERT_EQ(outcome.status, 0) << outcome.error;
    ASSERT_EQ(outcome.results, 1);
    ASSERT_EQ(outcome.statuses.back(), "GetBkgLevel:OK");
    const lua_Number level = lua_tonumber(m_host.state(), -1);
    // Only the range is checked, as no expected level is computed here; a NaN fails both
    // comparisons.
    ASSERT_TRUE(level >= 0 && level <= 100) << level;
  }

  void Refused() {
    m_host.PushBitmap(DrawPage(IMAGE_FORMAT_BGR24));
    const CallOutcome outcome = m_host.Call("BackgroundRemoval", 1);
    ASSERT_EQ(outcome.status, 0) << outcome.error;
    ASSERT_EQ(outcome.results, 0);
    // Comparing the whole list also shows that no progress or second status was reported.
    ASSERT_EQ(outcome.statuses, std::vector<std::string>{
                                    "BackgroundRemoval:FAIL - Only RGB or Gray images supported."});
  }

  void BadArgument() {
    // An empty table stands where a bitmap is expected. The call must raise a Lua error before it
    // reports any status, hence the empty list below.
    lua_createtable(m_host.state(), 0, 0);
    const bool whiten = std::uniform_int_distribution<int>(0, 1)(m_random) == 0;
    const CallOutcome outcome = m_host.Call(whiten ? "BackgroundRemoval" : "GetBkgLevel", 1);
    ASSERT_NE(outcome.status, 0);
    ASSERT_TRUE(outcome.statuses.empty());
  }

  // Runs one drawn call and checks that its bitmaps are gone. A fatal assertion in a helper
  // returns only from that helper, so the cleanup below still runs, and the test's
  // ASSERT_NO_FATAL_FAILURE then ends the loop.
  void OneCall() {
    const int top = lua_gettop(m_host.state());
    switch (DrawKind()) {
      case CallKind::kWhiten:
        Whiten(false);
        break;
      case CallKind::kLevel:
        Level();
        break;
      case CallKind::kRefused:
        Refused();
        break;
      case CallKind::kBadArgument:
        BadArgument();
        break;
      case CallKind::kCancelled:
        Whiten(true);
        break;
    }
    // Values on the Lua stack count as references, so the stack is cut back before the collection;
    // otherwise the page or the result could still be alive at the check.
    lua_settop(m_host.state(), top);
    m_host.CollectGarbage();
    ASSERT_EQ(BitmapBuffer::LiveInstances(), 0) << "a bitmap outlived its last reference";
  }

  // Kinds, sizes, strengths and page seeds all come from this one generator. The fixed seed makes
  // a failing call number repeatable with the same standard library, and an added or removed draw
  // changes every call after it.
  std::mt19937 m_random{20261223};
  ModuleHost m_host;
  HANDLE m_cancelEvent = nullptr;
};

TEST_F(SequentialCalls, LeaveMemoryDescriptorsAndEventsAsTheyWere) {
  // The warm-up lets one-time allocations and caches settle, so that the first measurement is a
  // fair base.
  for (int i = 0; i < kWarmUpCalls; ++i) ASSERT_NO_FATAL_FAILURE(OneCall()) << "call " << i;
  const Footprint before = Measure();
  for (int i = kWarmUpCalls; i < kCalls; ++i) ASSERT_NO_FATAL_FAILURE(OneCall()) << "call " << i;
  const Footprint after = Measure();

  RecordProperty("resident_kb_after_warm_up", static_cast<int>(before.residentKb));
  RecordProperty("resident_kb_after_all_calls", static_cast<int>(after.residentKb));
  std::printf("resident memory: %zu kB after %d calls, %zu kB after %d\n", before.residentKb,
              kWarmUpCalls, after.residentKb, kCalls);
  EXPECT_EQ(after.descriptors, before.descriptors);
  EXPECT_EQ(after.eventObjects, before.eventObjects);
  if (AllocatorHoldsFreedMemory()) {
    std::printf("resident memory not compared: the sanitizer's allocator keeps freed blocks\n");
    return;
  }
  // The limit is one-sided, so shrinking passes. Spread over 1800 calls, 16384 kB allows about 9
  // kB per call; a steady 10 kB leak would add 18000 kB and fail.
  EXPECT_LE(after.residentKb, before.residentKb + kResidentToleranceKb);
}

}  // namespace
