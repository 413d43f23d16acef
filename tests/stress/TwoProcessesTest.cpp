// Two processes whitening at the same time, each with its own cancel event:
// signalling one stops only that one, and the other completes its run.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "PeerProcess.h"
#include "ProcessResources.h"
#include "Win32Kernel.h"

namespace {

constexpr std::chrono::seconds kDeadline(60);

std::string CancelEventName(pid_t pid) {
  return "Local\\IMAGEENG_CANCELED_EVENT_" + std::to_string(pid);
}

void SignalCancelEvent(pid_t pid) {
  HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, CancelEventName(pid).c_str());
  ASSERT_NE(event, nullptr) << "no cancel event for process " << pid;
  SetEvent(event);
  CloseHandle(event);
}

class TwoProcesses : public ::testing::TestWithParam<int> {};

TEST_P(TwoProcesses, EachSeesOnlyItsOwnCancelEvent) {
  const int signalled = GetParam();
  pid_t pids[2] = {0, 0};
  {
    std::unique_ptr<stress::PeerProcess> peers[2] = {
        std::make_unique<stress::PeerProcess>(STRESS_WHITENING_PEER),
        std::make_unique<stress::PeerProcess>(STRESS_WHITENING_PEER)};
    // Both runs are held inside their first progress report.
    for (auto& peer : peers) ASSERT_EQ(peer->WaitForLine("paused", kDeadline), "paused");
    for (int i = 0; i < 2; ++i) pids[i] = peers[i]->pid();
    ASSERT_NO_FATAL_FAILURE(SignalCancelEvent(peers[signalled]->pid()));
    for (auto& peer : peers) peer->Send("go");

    const std::string stopped = peers[signalled]->WaitForLine("outcome", kDeadline);
    const std::string completed = peers[1 - signalled]->WaitForLine("outcome", kDeadline);
    EXPECT_EQ(stopped, "outcome results=0 final=BackgroundRemoval:FALSE stops=1 pixels=none");
    EXPECT_EQ(completed, "outcome results=1 final=BackgroundRemoval:OK stops=0 pixels=ok");
    for (auto& peer : peers) EXPECT_EQ(peer->Wait(), 0);
  }
  // Each process removed its event when it closed it.
  for (const pid_t pid : pids) {
    EXPECT_EQ(EventObjectsOfProcess(pid), std::set<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(SignalOne, TwoProcesses, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& which) {
                           return which.param == 0 ? "TheFirst" : "TheSecond";
                         });

}  // namespace
