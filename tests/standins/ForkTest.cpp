// A host that forks while other threads of it open named events or release
// and take large pixel blocks: the child must find the stand-ins' locks
// free, whenever the fork came.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BitmapBuffer.h"
#include "ProcessResources.h"
#include "Win32Kernel.h"

namespace {

// A child does its few calls in well under a millisecond.
constexpr auto kChildPatience = std::chrono::seconds(3);

// 4096 x 1100 bytes: past the 4 MiB from which blocks are cached.
std::unique_ptr<BitmapBuffer> LargeBitmap() {
  return std::make_unique<BitmapBuffer>(4096, 1100, 4096, IMAGE_FORMAT_GRAY8, 300, 0, nullptr,
                                        false);
}

// Reaps the child, killing it once it has had its patience; its exit
// status, or -1 when it had to be killed.
int ReapWithin(pid_t child, std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::yield();
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Forks again and again while `busy` runs on other threads; each child
// runs `inChild` (which returns true on success) and exits.  The number of
// children that failed or hung: the forks stop at the first.
//
// Under the sanitizers a fork of a busy process costs tens of milliseconds;
// a few of the forks there still show that the child works at all.
int ChildrenThatFailed(int forks, int busyThreads, const std::function<void()>& busy,
                       const std::function<bool()>& inChild) {
  if (SanitizedBuild()) forks /= 40;
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < busyThreads; ++t) {
    workers.emplace_back([&] {
      while (!stop.load()) busy();
    });
  }
  int failed = 0;
  for (int i = 0; i < forks && failed == 0; ++i) {
    const pid_t child = fork();
    if (child == 0) _exit(inChild() ? 0 : 1);
    if (child < 0 || ReapWithin(child, kChildPatience) != 0) ++failed;
  }
  stop.store(true);
  for (std::thread& worker : workers) worker.join();
  return failed;
}

// The events' lock is held for a few loads and stores at a time: it takes
// many threads and forks to meet it held.
TEST(Fork, TheChildOpensNamedEventsWhateverTheParentWasDoing) {
  const std::string name = "Local\\NUV_FORK_TEST_" + std::to_string(getpid());
  HANDLE created = CreateEventA(nullptr, TRUE, TRUE, name.c_str());
  ASSERT_NE(created, nullptr);
  const int failed = ChildrenThatFailed(
      4000, 8,
      [&] {
        HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
        if (event != nullptr) CloseHandle(event);
      },
      [&] {
        HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
        const bool seen = event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
        if (event != nullptr) CloseHandle(event);
        return seen;
      });
  CloseHandle(created);
  EXPECT_EQ(failed, 0);
}

TEST(Fork, TheChildTakesAndReleasesPixelBlocksWhateverTheParentWasDoing) {
  const int failed = ChildrenThatFailed(
      500, 4, [] { LargeBitmap(); },
      [] {
        std::unique_ptr<BitmapBuffer> bitmap = LargeBitmap();
        unsigned char* rows = bitmap->Lock(0, bitmap->height);
        const bool locked = rows != nullptr;
        bitmap->Unlock(rows);
        bitmap.reset();
        BitmapBuffer::ReleaseCachedPixels();
        return locked;
      });
  BitmapBuffer::ReleaseCachedPixels();
  EXPECT_EQ(failed, 0);
}

}  // namespace
