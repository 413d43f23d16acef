/*
 * Checks Canceled() against real named events: it must see a signal on the event named after the
 * calling process's id, report it once and reset it. The fixture creates that event in this
 * process and closes it after the test, while the signal comes from a peer process, a signal
 * handler or a direct SetEvent. The tests of one process share one event name, so each has to give
 * up its event before the next creates its own.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "EventPeerProcess.h"
#include "LogRecorder.h"
#include "OutputStuff.h"
#include "ProcessResources.h"
#include "Win32Kernel.h"

namespace {

std::string OwnCancelEventName() {
  return CancelEventNameOf(getpid());
}

// The host's side: this process creates its cancel event, as the host that
// loads the module does; other processes signal it by name.
class CancellationTest : public LogRecorderTest {
 protected:
  // Closes the event before the next test starts, since an open handle would keep the named event,
  // and its state, alive.
  void TearDown() override {
    if (event_ != nullptr) CloseHandle(event_);
    LogRecorderTest::TearDown();
  }
  HANDLE CreateOwnEvent(BOOL manualReset) {
    // The event starts unsignalled. The fixture owns the handle, so tests must not close it, and
    // each test may call this only once because event_ holds a single handle.
    event_ = CreateEventA(nullptr, manualReset, FALSE, OwnCancelEventName().c_str());
    return event_;
  }

 private:
  HANDLE event_ = nullptr;
};

TEST_F(CancellationTest, NoEventMeansNoStop) {
  EXPECT_FALSE(Canceled());
}

TEST_F(CancellationTest, EventNotSignalledMeansNoStop) {
  ASSERT_NE(CreateOwnEvent(TRUE), nullptr);
  EXPECT_FALSE(Canceled());
  EXPECT_TRUE(Lines().empty());
}

// An auto-reset event is cleared by the wait that sees it, while a manual-reset one stays
// signalled until it is reset explicitly. Running both shows that a request is consumed however
// the host created its event.
class CancellationByResetMode : public CancellationTest,
                                public ::testing::WithParamInterface<BOOL> {};

TEST_P(CancellationByResetMode, SignalFromAnotherProcessIsSeenOnceAndConsumed) {
  HANDLE event = CreateOwnEvent(GetParam());
  ASSERT_NE(event, nullptr);

  ASSERT_EQ(RunEventPeer("signal", OwnCancelEventName()), 0);

  EXPECT_TRUE(Canceled());
  EXPECT_FALSE(Canceled());
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the module must reset the event";
  const std::vector<LoggedLine> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log4cplus::DEBUG_LOG_LEVEL);
  EXPECT_EQ(lines[0].text, "Canceled() :" + OwnCancelEventName());
  // Searching for the path instead of comparing it whole allows for any directory prefix the build
  // puts in front.
  EXPECT_NE(lines[0].file.find("ImageEngine/Include/OutputStuff.h"), std::string::npos)
      << lines[0].file;

  ASSERT_EQ(RunEventPeer("signal", OwnCancelEventName()), 0);
  EXPECT_TRUE(Canceled()) << "a second request is a new request";
}

INSTANTIATE_TEST_SUITE_P(ResetModes, CancellationByResetMode, ::testing::Values(TRUE, FALSE),
                         [](const ::testing::TestParamInfo<BOOL>& testInfo) {
                           return testInfo.param ? "ManualReset" : "AutoReset";
                         });

// The debug line is filtered out at INFO, and neither the answer nor the check itself may depend
// on its being written.
TEST_F(CancellationTest, WithDebugOffTheStopIsSeenAndNothingIsLogged) {
  SetThreshold(log4cplus::INFO_LOG_LEVEL);
  ASSERT_NE(CreateOwnEvent(TRUE), nullptr);
  ASSERT_EQ(RunEventPeer("signal", OwnCancelEventName()), 0);

  EXPECT_TRUE(Canceled());
  EXPECT_TRUE(Lines().empty());
}

// Ids that look like ours but are not: another process, and names that
// share a prefix with ours or write our id otherwise.
class OtherProcessEvent : public CancellationTest,
                          public ::testing::WithParamInterface<std::string (*)()> {};

TEST_P(OtherProcessEvent, IsNeverSeen) {
  const std::string name = "Local\\IMAGEENG_CANCELED_EVENT_" + GetParam()();
  // Created already signalled and manual-reset, so a check that opened this name by mistake would
  // return true; if it also reset the event, the wait below would time out.
  HANDLE other = CreateEventA(nullptr, TRUE, TRUE, name.c_str());
  ASSERT_NE(other, nullptr);

  EXPECT_FALSE(Canceled());
  EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0) << "another process's signal kept";
  CloseHandle(other);
}

// For process id 123 the second to fourth names end in 1230, 0123 and 124, which catches matching
// by prefix or by numeric value.
INSTANTIATE_TEST_SUITE_P(Ids, OtherProcessEvent,
                         ::testing::Values([] { return std::to_string(getppid()); },
                                           [] { return std::to_string(getpid()) + "0"; },
                                           [] { return "0" + std::to_string(getpid()); },
                                           [] { return std::to_string(getpid() + 1); }));

enum class EventState { Absent, Clear, Signalled };

class CheckResources : public CancellationTest, public ::testing::WithParamInterface<EventState> {};

TEST_P(CheckResources, LeaveNoDescriptorOrMappingBehind) {
  if (GetParam() != EventState::Absent) {
    HANDLE event = CreateOwnEvent(TRUE);
    ASSERT_NE(event, nullptr);
    if (GetParam() == EventState::Signalled) SetEvent(event);
  }
  // The baseline is taken after the test's own event exists, so that its descriptor and mapping do
  // not count as leaks.
  const std::string objectSuffix = EventObjectSuffix(OwnCancelEventName());
  const std::size_t descriptors = OpenDescriptorCount();
  const std::size_t mappings = MappingCount(objectSuffix);

  // Repeating the check makes a leak per call add up. In the Signalled case the first call
  // consumes the signal and the other two find the event clear, so both paths are covered.
  for (int check = 0; check < 3; ++check) Canceled();

  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_EQ(MappingCount(objectSuffix), mappings);
}

INSTANTIATE_TEST_SUITE_P(States, CheckResources,
                         ::testing::Values(EventState::Absent, EventState::Clear,
                                           EventState::Signalled),
                         [](const ::testing::TestParamInfo<EventState>& testInfo) {
                           switch (testInfo.param) {
                             case EventState::Absent:
                               return "Absent";
                             case EventState::Clear:
                               return "Clear";
                             default:
                               return "Signalled";
                           }
                         });

// A host that turns Ctrl+C into a stop request signals from its handler.
HANDLE handlerEvent = nullptr;
// A handler receives only the signal number, so the handle reaches it through a global that must
// be set before the signal is raised.
extern "C" void SignalCancelEvent(int) {
  SetEvent(handlerEvent);
}

TEST_F(CancellationTest, SignalSetFromASignalHandlerIsSeen) {
  handlerEvent = CreateOwnEvent(FALSE);
  ASSERT_NE(handlerEvent, nullptr);
  struct sigaction action = {};
  action.sa_handler = SignalCancelEvent;
  struct sigaction previous = {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  // raise() returns only after the handler has run, so the event is already set when the previous
  // action is restored.
  std::raise(SIGUSR1);
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_TRUE(Canceled());
  EXPECT_FALSE(Canceled());
}

// A host that crashed left its signalled event behind; the next host with
// the same process id starts clean.
TEST_F(CancellationTest, LeftoverOfACrashedHostIsReplacedAndNotSeen) {
  // The peer is killed before it can close the event; this status proves that it died by the
  // signal and did not exit with a code of its own.
  ASSERT_EQ(RunEventPeer("create-and-die", OwnCancelEventName()), 128 + SIGKILL);
  HANDLE leftover = OpenEventA(EVENT_ALL_ACCESS, FALSE, OwnCancelEventName().c_str());
  ASSERT_NE(leftover, nullptr) << "the crashed creator should have left its event";
  // Confirms that the event outlived its creator still signalled. Being manual-reset, it is not
  // cleared by this wait, so the new host really does meet a signalled leftover.
  EXPECT_EQ(WaitForSingleObject(leftover, 0), WAIT_OBJECT_0);
  CloseHandle(leftover);

  ASSERT_NE(CreateOwnEvent(TRUE), nullptr);

  EXPECT_FALSE(Canceled());
  ASSERT_EQ(RunEventPeer("signal", OwnCancelEventName()), 0);
  EXPECT_TRUE(Canceled());
}

// A forked child is a process of its own: its checks look for its own
// event, on a thread that had looked for its parent's too.
TEST_F(CancellationTest, ForkedChildLooksForItsOwnEvent) {
  ASSERT_NE(CreateOwnEvent(TRUE), nullptr);
  // Makes this thread look up the parent's name before the fork, which copies the thread's state:
  // a name kept from here would be wrong in the child.
  EXPECT_FALSE(Canceled());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE own = CreateEventA(nullptr, TRUE, TRUE, CancelEventNameOf(getpid()).c_str());
    const bool seen = own != nullptr && Canceled();
    if (own != nullptr) CloseHandle(own);
    // The child reports through its exit status. _exit ends it without running the rest of the
    // test, the fixture's TearDown or the exit handlers inherited from the parent.
    _exit(seen ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_FALSE(Canceled()) << "the child's event is not the parent's";
}

}  // namespace
