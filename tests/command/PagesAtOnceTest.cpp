// The default number of pages a batch works on at once: one per core the
// process may use, bounded by the memory the pages in flight would take.
#include <gtest/gtest.h>

#include <sched.h>

#include <cstddef>
#include <cstdint>

#include "PagesAtOnce.h"

namespace nuv {
namespace bkgremoval {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(PagesAtOnce, OnePerCoreWithinTheMemoryForTheirPagesInFlight) {
  struct Case {
    unsigned cores;
    std::uint64_t available;
    int pages;
  };
  // N + 1 pages in flight must fit half the available memory.
  const std::uint64_t sixInFlight = 2 * 6 * kBytesPerPageInFlight;
  const std::uint64_t threeInFlight = 2 * 3 * kBytesPerPageInFlight;
  for (const Case& c :
       {Case{15, 24 * kGiB, 15}, Case{2, 24 * kGiB, 4}, Case{1, 24 * kGiB, 4},
        Case{15, sixInFlight, 5}, Case{15, sixInFlight - 1, 4}, Case{15, threeInFlight, 2},
        Case{15, threeInFlight - 1, 1}, Case{15, 0, 1}, Case{256, 1024 * kGiB, kMostPagesAtOnce}}) {
    EXPECT_EQ(PagesAtOnceFor(c.cores, c.available), c.pages)
        << c.cores << " cores, " << c.available << " bytes";
  }
}

// The cores come from the process's own affinity, as taskset sets it, not
// from the machine's count.
TEST(PagesAtOnce, UsableCoresAreThoseTheProcessMayRunOn) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  if (CPU_COUNT(&before) < 3) GTEST_SKIP() << "needs three cores to pin to fewer";
  cpu_set_t two;
  CPU_ZERO(&two);
  int added = 0;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE && added < 2; ++cpu) {
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &two);
      ++added;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const unsigned pinned = UsableCores();
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(pinned, 2U);
  EXPECT_EQ(UsableCores(), static_cast<unsigned>(CPU_COUNT(&before)));
}

}  // namespace
}  // namespace bkgremoval
}  // namespace nuv
