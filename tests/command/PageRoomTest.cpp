// The room of a batch's pages: at most so many pages and so many bytes at
// once, a page larger than the budget alone, the pages in their order, and
// one budget for all the batches of a process.
// A page that must wait is shown to wait by a thread that has not come in
// after a while (which no load can make fail), then to come in once room
// is given back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "PageRoom.h"

namespace nuv {
namespace bkgremoval {
namespace {

using namespace std::chrono_literals;

// Page `sequence` entering on its own thread.
class Entering {
 public:
  Entering(PageRoom& room, std::size_t sequence, std::uint64_t bytes)
      : m_thread([this, &room, sequence, bytes] {
          m_entered = room.Enter(sequence, bytes, m_stopping);
          m_done = true;
        }) {}
  ~Entering() {
    m_stopping = true;
    m_thread.join();
  }

  // Still waiting a while later.
  bool Waits() {
    std::this_thread::sleep_for(100ms);
    return !m_done;
  }
  // Came in (waits for it).
  bool Entered() {
    while (!m_done) std::this_thread::sleep_for(1ms);
    return m_entered;
  }
  void Stop() { m_stopping = true; }

 private:
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_done{false};
  bool m_entered = false;
  std::thread m_thread;
};

const std::atomic<bool> kGoOn{false};

TEST(PageRoom, PagesComeInWhileTheyFitInCountAndBytes) {
  struct Case {
    const char* what;
    std::size_t mostPages;
    std::uint64_t budget;
    std::uint64_t third;  // the bytes of the page that must wait
  };
  for (const Case& c : {Case{"the count is reached", 2, 1000, 10},
                        Case{"the bytes would pass the budget", 5, 100, 21},
                        Case{"a page alone would pass the budget", 5, 100, 500}}) {
    SCOPED_TRACE(c.what);
    PageRoom room(c.mostPages, c.budget);
    ASSERT_TRUE(room.Enter(0, 40, kGoOn));
    ASSERT_TRUE(room.Enter(1, 40, kGoOn));
    Entering third(room, 2, c.third);
    EXPECT_TRUE(third.Waits());
    room.Leave(40);
    if (c.third > c.budget) {
      // Larger than the whole budget: only alone.
      EXPECT_TRUE(third.Waits());
      room.Leave(40);
    }
    EXPECT_TRUE(third.Entered());
    room.Leave(c.third);
    if (c.third <= c.budget) room.Leave(40);
    EXPECT_EQ(ProcessPixelBytes(), 0U);
    const HeldInMemory most = room.Most();
    EXPECT_EQ(most.pages, 2U);
    EXPECT_EQ(most.bytes, c.third > c.budget ? c.third : 80U);
  }
}

// A small page that would fit does not pass a large one that waits: the
// page the batch awaits next must never find its room taken by a later
// one.
TEST(PageRoom, PagesComeInInTheirOrder) {
  PageRoom room(8, 100);
  ASSERT_TRUE(room.Enter(0, 50, kGoOn));
  Entering large(room, 1, 90);
  Entering small(room, 2, 10);
  EXPECT_TRUE(small.Waits());
  EXPECT_TRUE(large.Waits());
  room.Leave(50);
  EXPECT_TRUE(large.Entered());
  EXPECT_TRUE(small.Entered());
  EXPECT_EQ(room.Most().bytes, 100U);
  EXPECT_EQ(room.Most().pages, 2U);
  room.Leave(90);
  room.Leave(10);
}

TEST(PageRoom, AStopEndsTheWaitWithoutComingIn) {
  PageRoom room(1, 100);
  ASSERT_TRUE(room.Enter(0, 10, kGoOn));
  Entering second(room, 1, 10);
  EXPECT_TRUE(second.Waits());
  second.Stop();
  EXPECT_FALSE(second.Entered());
  EXPECT_EQ(room.Most().pages, 1U);
  room.Leave(10);
}

// Batches side by side in one process (a Dask worker's tasks) and a
// document's images draw on one budget: what one holds, another waits
// for, and a page is alone only when nothing of the process is held.
TEST(PageRoom, TheBatchesOfAProcessShareTheBudget) {
  PageRoom first(8, 100);
  PageRoom second(8, 100);
  ASSERT_TRUE(first.Enter(0, 70, kGoOn));
  {
    Entering other(second, 0, 40);
    EXPECT_TRUE(other.Waits());
    // A document that holds images of its own is told no at once.
    EXPECT_FALSE(ReserveProcessPixels(40, 100, false, nullptr));
    first.Leave(70);
    EXPECT_TRUE(other.Entered());
  }
  EXPECT_TRUE(ReserveProcessPixels(60, 100, false, nullptr));
  EXPECT_FALSE(ReserveProcessPixels(1, 100, false, nullptr));
  Entering large(first, 1, 500);
  second.Leave(40);
  EXPECT_TRUE(large.Waits());
  ReleaseProcessPixels(60);
  EXPECT_TRUE(large.Entered());
  EXPECT_EQ(ProcessPixelBytes(), 500U);
  first.Leave(500);
  EXPECT_EQ(ProcessPixelBytes(), 0U);
}

}  // namespace
}  // namespace bkgremoval
}  // namespace nuv
