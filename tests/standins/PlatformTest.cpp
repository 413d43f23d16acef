/*
 * Exercises the Win32-style memory, pause and process id calls of Win32Kernel.h against what POSIX
 * and the C++ clock report. Memory tests look at the block itself, and the pause tests measure
 * with steady_clock, which wall-clock changes do not move. The signal test alters process-wide
 * state, the SIGALRM handler and the real-time timer, and undoes both before its final checks.
 */
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>

#include "Win32Kernel.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(GlobalMemory, ZeroInitialisedBlockIsZeroEvenWhereADirtyBlockWas) {
  constexpr SIZE_T size = 64 * 1024;
  HGLOBAL dirty = GlobalAlloc(GMEM_FIXED, size);
  ASSERT_NE(dirty, nullptr);
  // Dirtying and freeing a block first makes it likely that the next one of the same size reuses
  // its memory, where a missing zero fill would show as 0xA5.
  std::memset(dirty, 0xA5, size);
  EXPECT_EQ(GlobalFree(dirty), nullptr);

  HGLOBAL block = GlobalAlloc(GPTR, size);
  ASSERT_NE(block, nullptr);
  const unsigned char* bytes = static_cast<const unsigned char*>(block);
  EXPECT_TRUE(std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; }));
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, ZeroByteBlockIsStillABlock) {
  HGLOBAL block = GlobalAlloc(GPTR, 0);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, MovableBlocksAreRefused) {
  constexpr UINT GMEM_MOVEABLE = 0x0002;
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16), nullptr);
}

// A lower bound only: the pause must last at least as asked.  The upper
// bound just catches a wrong unit, not a slow machine.
TEST(Sleep, LastsAtLeastTheTimeAsked) {
  const steady_clock::time_point start = steady_clock::now();
  Sleep(120);
  const steady_clock::duration slept = steady_clock::now() - start;
  EXPECT_GE(slept, milliseconds(120));
  EXPECT_LT(slept, milliseconds(20000));
}

volatile std::sig_atomic_t interruptions = 0;
extern "C" void CountInterruption(int) {
  interruptions = interruptions + 1;
}

TEST(Sleep, SignalsDoNotCutItShort) {
  struct sigaction action = {};
  action.sa_handler = CountInterruption;  // no SA_RESTART: nanosleep returns EINTR
  struct sigaction previous = {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  itimerval timer = {};
  // A signal every 20 ms gives about seven within the 150 ms pause.
  timer.it_value.tv_usec = 20000;
  timer.it_interval.tv_usec = 20000;
  interruptions = 0;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

  const steady_clock::time_point start = steady_clock::now();
  Sleep(150);
  const steady_clock::duration slept = steady_clock::now() - start;

  const itimerval off = {};
  // The timer stops before the old handler returns, since SIGALRM's default action ends the
  // process.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  // With no signal delivered, the duration check would prove nothing about interruption.
  EXPECT_GT(interruptions, 0);
  EXPECT_GE(slept, milliseconds(150));
}

TEST(Process, GetPidIsThisProcessesId) {
  EXPECT_EQ(_getpid(), static_cast<int>(getpid()));
}

}  // namespace
