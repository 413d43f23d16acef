// bkgremoval killed with SIGKILL while it works on a large page, at random
// moments and in particular while its result is being written: the target,
// which holds a previous complete result, must afterwards hold either that
// result or the complete new one, never a torn file.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CraftedImages.h"
#include "ImageIO.h"
#include "ScratchFolder.h"
#include "Win32Kernel.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 10;
constexpr const char* kPartialPrefix = ".nuv-partial-";

nuv::crafted::Bytes GreyPng(std::uint32_t width, std::uint32_t height) {
  nuv::crafted::PngImage image;
  image.width = width;
  image.height = height;
  image.rows = nuv::crafted::PatternPixels(width, height, 1, 1);
  image.compression = 1;
  return nuv::crafted::EncodePng(image);
}

pid_t Start(const std::string& input, const std::string& output) {
  const std::vector<std::string> argv = {
      NUV_BKGREMOVAL_PROGRAM, "-q", "-s", "40", "-o", output, input};
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

bool HasPartialFile(const std::string& folder) {
  for (const std::string& name : nuv_test::FolderEntries(folder)) {
    if (name.rfind(kPartialPrefix, 0) == 0) return true;
  }
  return false;
}

// Removes what a killed run could not clean up, and counts it.
int RemovePartialFiles(const std::string& folder) {
  int removed = 0;
  for (const std::string& name : nuv_test::FolderEntries(folder)) {
    if (name.rfind(kPartialPrefix, 0) != 0) continue;
    std::filesystem::remove(folder + "/" + name);
    ++removed;
  }
  return removed;
}

// A killed run leaves its cancel event behind (the next process with its id
// would replace it).  Creating the event under that name and closing it
// again takes it away, so that the test does not litter the event folder.
void RemoveCancelEventOf(pid_t pid) {
  const std::string name = "Local\\IMAGEENG_CANCELED_EVENT_" + std::to_string(pid);
  const HANDLE leftover = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  if (leftover != nullptr) CloseHandle(leftover);
}

bool SamePage(const nuv::imageio::Page& a, const nuv::imageio::Page& b) {
  return a.width == b.width && a.height == b.height && a.format == b.format && a.pixels == b.pixels;
}

struct RunTimes {
  std::chrono::microseconds untilWriting{0};  // start to the partial file's appearance
  std::chrono::microseconds total{0};
};

class KillMidWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(m_scratch / "out");
    ASSERT_TRUE(nuv::crafted::WriteFile(m_small, GreyPng(64, 48)));
    ASSERT_TRUE(nuv::crafted::WriteFile(m_large, GreyPng(4000, 3000)));
  }

  // A complete run of the large page into the target, watched from outside.
  RunTimes TimedRun() {
    RunTimes times;
    const auto start = Clock::now();
    const pid_t pid = Start(m_large, m_target);
    EXPECT_GT(pid, 0);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (times.untilWriting.count() == 0 && HasPartialFile(m_scratch / "out")) {
        times.untilWriting =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    times.total = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return times;
  }

  void WritePreviousResult() {
    const pid_t pid = Start(m_small, m_target);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  nuv_test::ScratchFolder m_scratch;
  std::string m_small = m_scratch / "small.png";
  std::string m_large = m_scratch / "large.png";
  std::string m_target = m_scratch / "out/page.png";
  std::mt19937 m_random{777};
};

TEST_F(KillMidWrite, LeavesThePreviousOrTheNewCompleteFile) {
  ASSERT_NO_FATAL_FAILURE(WritePreviousResult());
  const nuv::imageio::Page previous = nuv::imageio::ReadPage(m_target, 0);
  const RunTimes times = TimedRun();
  const nuv::imageio::Page complete = nuv::imageio::ReadPage(m_target, 0);
  ASSERT_FALSE(SamePage(previous, complete));

  int partialFilesLeft = 0;
  int newResults = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_NO_FATAL_FAILURE(WritePreviousResult());
    const pid_t pid = Start(m_large, m_target);
    ASSERT_GT(pid, 0);
    // Even rounds anywhere in the run, odd ones once the result is being
    // written, when a torn file would be made if it ever were.
    const bool whileWriting = round % 2 == 1 && times.untilWriting.count() != 0;
    const auto from = whileWriting ? times.untilWriting : std::chrono::microseconds(0);
    std::uniform_int_distribution<long> moment(from.count(), times.total.count());
    std::this_thread::sleep_for(std::chrono::microseconds(moment(m_random)));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    RemoveCancelEventOf(pid);

    nuv::imageio::Page found;
    ASSERT_NO_THROW(found = nuv::imageio::ReadPage(m_target, 0)) << "round " << round;
    const bool isNew = SamePage(found, complete);
    EXPECT_TRUE(isNew || SamePage(found, previous)) << "round " << round << ": a torn result";
    newResults += isNew;
    partialFilesLeft += RemovePartialFiles(m_scratch / "out");
    EXPECT_EQ(nuv_test::FolderEntries(m_scratch / "out"), std::vector<std::string>{"page.png"});
  }
  RecordProperty("rounds_with_the_new_result", newResults);
  RecordProperty("partial_files_left_by_killed_runs", partialFilesLeft);
}

}  // namespace
