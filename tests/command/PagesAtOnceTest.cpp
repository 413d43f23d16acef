// The default number of pages a batch works on at once (one per core the
// process may use) and the budget their pixels are planned in (half of
// what the machine, or the cgroup the process is in, leaves).
#include <gtest/gtest.h>

#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PagesAtOnce.h"
#include "ScratchFolder.h"

namespace nuv {
namespace bkgremoval {
namespace {

// Checks how many pages run at once and how many bytes their pixels may take. Most of it works on
// given numbers: core counts, available bytes and an optional cgroup room go in as arguments. The
// cgroup cases write a small tree of limit files in a scratch folder and pass its path as the
// root, so the machine's own cgroup plays no part. The last test alone changes the real process,
// narrowing its affinity and putting it back.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(PagesAtOnce, OnePerCoreAtLeastFourAndAtMostTheCap) {
  // A count of 0 gets the same 4 as 1 or 2 cores, so a failed count still gives a usable number of
  // pages.
  const std::vector<std::pair<unsigned, int>> cases = {{15, 15}, {8, 8}, {2, 4},
                                                       {1, 4},   {0, 4}, {256, kMostPagesAtOnce}};
  for (const auto& c : cases) EXPECT_EQ(PagesAtOnceFor(c.first), c.second) << c.first << " cores";
}

TEST(PixelBudget, HalfOfWhatTheMachineOrItsCgroupLeaves) {
  struct Case {
    std::uint64_t available;
    std::optional<std::uint64_t> cgroupRoom;
    std::uint64_t budget;
  };
  // The smaller of the two is halved: 24 GiB with a cgroup room of 2 GiB gives 1 GiB, while 1 GiB
  // with a room of 8 GiB gives 512 MiB. A room of 0 means nothing is left and gives 0; nullopt
  // means no limit and leaves the machine's figure to count.
  for (const Case& c :
       {Case{24 * kGiB, std::nullopt, 12 * kGiB}, Case{24 * kGiB, 2 * kGiB, kGiB},
        Case{kGiB, 8 * kGiB, kGiB / 2}, Case{24 * kGiB, 0, 0}, Case{0, std::nullopt, 0}}) {
    EXPECT_EQ(PixelBudgetFor(c.available, c.cgroupRoom), c.budget)
        << c.available << " bytes available, cgroup room " << c.cgroupRoom.value_or(0);
  }
}

// Cgroup folders laid out as the kernel shows them, in a scratch folder.
void WriteIn(const std::string& path, const std::string& text) {
  // An ofstream creates no folders: without this the file would silently not be written, and the
  // case would look as if nothing were mounted.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

TEST(CgroupMemoryRoom, TheLeastRoomOfTheLimitsOfTheProcessesCgroupAndThoseAboveIt) {
  struct File {
    const char* path;
    const char* text;
  };
  struct Case {
    const char* what;
    const char* membership;
    std::vector<File> files;
    std::optional<std::uint64_t> room;
  };
  // A v1 limit file holds a number even without a limit, so this one must give no room at all
  // rather than a huge one.
  const char* kV1NoLimit = "9223372036854771712\n";
  // Room is the limit less what is used, where inactive file cache does not count as used: 1000000
  // - (300000 - 100000) = 800000. Use above the limit gives 0, not an unsigned wrap-around.
  const std::vector<Case> cases = {
      {"v2: limit less what cannot be reclaimed",
       "0::/user/job\n",
       {{"user/job/memory.max", "1000000\n"},
        {"user/job/memory.current", "300000\n"},
        {"user/job/memory.stat", "anon 200000\ninactive_file 100000\nactive_file 0\n"}},
       800000},
      {"v2: a parent's limit is tighter",
       "0::/user/job\n",
       {{"user/job/memory.max", "max\n"},
        {"user/job/memory.current", "100000\n"},
        {"user/memory.max", "500000\n"},
        {"user/memory.current", "200000\n"}},
       300000},
      {"v2: no limit", "0::/user/job\n", {{"user/job/memory.max", "max\n"}}, std::nullopt},
      {"v2: more used than the limit",
       "0::/job\n",
       {{"job/memory.max", "1000\n"}, {"job/memory.current", "5000\n"}},
       0},
      {"v2 beside v1 hierarchies, under unified/",
       "1:name=systemd:/\n0::/job\n",
       {{"unified/job/memory.max", "4000\n"}, {"unified/job/memory.current", "1000\n"}},
       3000},
      {"v1: the memory hierarchy",
       "5:cpu,cpuacct:/x\n4:memory:/job\n",
       {{"memory/job/memory.limit_in_bytes", "2000000\n"},
        {"memory/job/memory.usage_in_bytes", "700000\n"},
        {"memory/job/memory.stat", "cache 300000\ntotal_inactive_file 200000\n"}},
       1500000},
      {"v1: among other controllers, no limit",
       "3:cpu,memory:/job\n",
       {{"memory/job/memory.limit_in_bytes", kV1NoLimit}},
       std::nullopt},
      {"v1 in a container: the path is not under the hierarchy's root",
       "4:memory:/docker/abc\n",
       {{"memory/memory.limit_in_bytes", "3000000\n"},
        {"memory/memory.usage_in_bytes", "1000000\n"}},
       2000000},
      {"nothing mounted", "0::/job\n", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh root for each case, so that no limit file of an earlier one is found.
    nuv_test::ScratchFolder root;
    for (const File& file : c.files) WriteIn(root / file.path, file.text);
    EXPECT_EQ(CgroupMemoryRoom(c.membership, root.path()), c.room);
  }
}

// The cores come from the process's own affinity, as taskset sets it, not
// from the machine's count.
TEST(PagesAtOnce, UsableCoresAreThoseTheProcessMayRunOn) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  // With only two cores, pinning to two would change nothing and the test would prove nothing.
  if (CPU_COUNT(&before) < 3) GTEST_SKIP() << "needs three cores to pin to fewer";
  cpu_set_t two;
  CPU_ZERO(&two);
  int added = 0;
  // Takes the first two cores of the present set, not cores 0 and 1, which the process may not be
  // allowed to use.
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE && added < 2; ++cpu) {
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &two);
      ++added;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const unsigned pinned = UsableCores();
  // Put back before the pinned count is checked, so that a wrong count cannot leave later tests on
  // two cores.
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(pinned, 2U);
  EXPECT_EQ(UsableCores(), static_cast<unsigned>(CPU_COUNT(&before)));
}

}  // namespace
}  // namespace bkgremoval
}  // namespace nuv
