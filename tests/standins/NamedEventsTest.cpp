/*
 * Drives the named-event calls with Win32 names through their whole life: create, open, signal,
 * reset, wait and close, then looks at what they leave behind. Besides return values, the tests
 * inspect the backing objects in the event folder, the process's mappings and its open
 * descriptors, and use a peer process to signal an event or to leave one behind. Tests share one
 * process and one folder, so each builds its names from the process id, and a creator's handle has
 * to outlive the opens that rely on its name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "EventPeerProcess.h"
#include "ProcessResources.h"
#include "Win32Kernel.h"

namespace {

// A name no other test uses.
std::string UniqueEventName() {
  // The process id keeps simultaneous test runs apart, the counter the calls within one run. The
  // counter is unguarded, so take names before starting threads, as the threaded test does.
  static int counter = 0;
  return "Local\\NUV_EVENT_TEST_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// The file system objects whose names end in the event's name.
std::vector<std::filesystem::path> BackingObjects(const std::string& eventName) {
  // The dash pins the start of the event's name, so an object whose longer name merely ends in the
  // same letters is not counted.
  const std::string suffix = "-" + EventObjectSuffix(eventName);
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(NamedEventFolder())) {
    const std::string file = entry.path().filename().string();
    // The size test comes first because the subtraction is unsigned: a file name shorter than the
    // suffix would wrap round and make compare throw.
    if (file.size() > suffix.size() &&
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// The parameter is the umask in force while the event is created.
class UmaskCase : public ::testing::TestWithParam<mode_t> {};

// Whatever the umask, only the owner may open the event, and the owner may
// both read and signal it.
TEST_P(UmaskCase, EventObjectIsOwnerOnly) {
  const std::string name = UniqueEventName();
  // The umask belongs to the whole process, so it is put back before the first assertion can leave
  // the test.
  const mode_t previous = umask(GetParam());
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  umask(previous);
  ASSERT_NE(event, nullptr);

  const std::vector<std::filesystem::path> objects = BackingObjects(name);
  ASSERT_EQ(objects.size(), 1u);
  struct stat status;
  ASSERT_EQ(stat(objects[0].c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_uid, geteuid());
  // The signal comes from another process, so the wait below succeeds only if the flag is really
  // shared through the object.
  EXPECT_EQ(RunEventPeer("signal", name), 0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
}

// 0277 and 0777 take bits from the owner too: a creation mode of 0600 would be cut to 0400 and to
// 0, so the mode must hold despite the umask.
INSTANTIATE_TEST_SUITE_P(Umasks, UmaskCase, ::testing::Values(0000, 0022, 0277, 0777));

TEST(NamedEvents, CreatorsCloseRemovesTheEventOpenersCloseDoesNot) {
  const std::string name = UniqueEventName();
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(created, nullptr);
  HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
  ASSERT_NE(opened, nullptr);

  // The opener goes first: the reopening that follows shows that the name outlived it, which could
  // not be seen once the creator had closed.
  EXPECT_TRUE(CloseHandle(opened));
  HANDLE reopened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
  EXPECT_NE(reopened, nullptr);
  if (reopened != nullptr) CloseHandle(reopened);

  EXPECT_TRUE(CloseHandle(created));
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_TRUE(BackingObjects(name).empty());
}

TEST(NamedEvents, SignalIsSharedBetweenHandles) {
  const std::string name = UniqueEventName();
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(created, nullptr);
  HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
  ASSERT_NE(opened, nullptr);

  // State travels both ways: set through the creator's handle and seen by the opener, then reset
  // by the opener and seen by the creator. With manual reset the successful wait takes nothing, so
  // the last timeout is the reset's doing.
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(created));
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(opened));
  EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_TIMEOUT);
  CloseHandle(opened);
  CloseHandle(created);
}

struct ResetCase {
  const char* name;
  BOOL manualReset;
  // Expected from a second wait straight after one that succeeded.
  DWORD secondWait;
};

class ResetModes : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetModes, WaitConsumesTheSignalOnlyOfAnAutoResetEvent) {
  HANDLE event = CreateEventA(nullptr, GetParam().manualReset, TRUE, UniqueEventName().c_str());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), GetParam().secondWait);
  CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(Modes, ResetModes,
                         ::testing::Values(ResetCase{"Manual", TRUE, WAIT_OBJECT_0},
                                           ResetCase{"Auto", FALSE, WAIT_TIMEOUT}),
                         [](const ::testing::TestParamInfo<ResetCase>& testInfo) {
                           return testInfo.param.name;
                         });

class RejectedName : public ::testing::TestWithParam<std::string> {};

// Names outside this user's namespace or not fit for one object name.
TEST_P(RejectedName, IsNeitherCreatedNorOpened) {
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, GetParam().c_str()), nullptr);
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, GetParam().c_str()), nullptr);
}

// The 300-letter name is past the 255 bytes Linux allows in one file name; the others lack a name
// after the prefix, use another prefix or contain a separator.
INSTANTIATE_TEST_SUITE_P(Names, RejectedName,
                         ::testing::Values("", "Local\\", "Global\\NUV_EVENT", "Local\\a/b",
                                           "Local\\..\\a", "Local\\a\\b",
                                           "Local\\" + std::string(300, 'n')));

TEST(NamedEvents, NullNameAndSecurityAttributesAreRefused) {
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr);
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, nullptr), nullptr);
  int attributes = 0;
  EXPECT_EQ(CreateEventA(&attributes, TRUE, FALSE, UniqueEventName().c_str()), nullptr);
}

TEST(NamedEvents, NullHandleAndWaitingWithATimeoutFail) {
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_FALSE(ResetEvent(nullptr));
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, UniqueEventName().c_str());
  ASSERT_NE(event, nullptr);
  // The event is already signalled, so it is the non-zero timeout that makes this wait fail.
  EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "a refused wait takes nothing";
  CloseHandle(event);
}

TEST(NamedEvents, NamesWithAndWithoutTheLocalPrefixAreTheSameEvent) {
  const std::string name = UniqueEventName();
  HANDLE created = CreateEventA(nullptr, TRUE, TRUE, name.c_str());
  ASSERT_NE(created, nullptr);
  HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, EventObjectSuffix(name).c_str());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
  CloseHandle(opened);
  CloseHandle(created);
}

// A module opens and closes its cancel event at every progress point.  The
// process maps an event once however often it is opened, and keeps few
// mappings however many events it has opened; through every handle the
// event's own flag is seen.
TEST(NamedEvents, OpeningOftenMapsOnceAndOpeningManyKeepsFewMappings) {
  const std::string prefix = "Local\\NUV_EVENT_KEPT_" + std::to_string(getpid()) + "_";
  std::vector<std::string> names;
  // Twelve names, more than the eight mappings that may stay once all are closed.
  for (char letter = 'a'; letter <= 'l'; ++letter) {
    names.push_back(prefix + letter);
    // Left behind signalled (manual reset) by a creator that is gone.
    ASSERT_EQ(RunEventPeer("create-and-die", names.back()), 128 + SIGKILL);
  }
  const std::string mappedPrefix = EventObjectSuffix(prefix);
  const std::size_t descriptors = OpenDescriptorCount();

  // No handle is open after the loop, yet one mapping is expected: it outlasts the close and
  // serves the next open.
  for (int check = 0; check < 100; ++check) {
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, names[0].c_str());
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
  }
  EXPECT_EQ(MappingCount(EventObjectSuffix(names[0])), 1u);

  // Held open together, all twelve must be mapped; the limit of eight applies only after they are
  // closed.
  std::vector<HANDLE> open;
  for (const std::string& name : names) {
    open.push_back(OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()));
    ASSERT_NE(open.back(), nullptr) << name;
  }
  EXPECT_EQ(MappingCount(mappedPrefix), names.size()) << "every open event is mapped";
  for (HANDLE event : open) EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // One event is made to differ from the rest, so a handle given the wrong mapping would show.
  EXPECT_TRUE(ResetEvent(open[1]));
  for (HANDLE event : open) CloseHandle(event);
  EXPECT_LE(MappingCount(mappedPrefix), 8u);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);

  // At least four of the twelve mappings were dropped above, so some opens map afresh; the reset
  // of the second event must still be found, since the flag lives in the object.
  for (std::size_t i = 0; i < names.size(); ++i) {
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, names[i].c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), i == 1 ? WAIT_TIMEOUT : WAIT_OBJECT_0) << names[i];
    CloseHandle(event);
  }
  EXPECT_LE(MappingCount(mappedPrefix), 8u);

  // A creator here replaces each leftover, and its close removes the name.
  for (const std::string& name : names) {
    // Created unsignalled, while all leftovers but the second are signalled: an open served from a
    // mapping kept for the old object would not time out.
    HANDLE created = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(created, nullptr);
    HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_TIMEOUT) << "the new event, not the leftover";
    CloseHandle(opened);
    CloseHandle(created);
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    EXPECT_TRUE(BackingObjects(name).empty());
  }
  EXPECT_LE(MappingCount(mappedPrefix), 8u);
}

// Threads open and close events at once (the module's workers one at a
// time, the host's threads whenever they like): each handle sees its own
// event, and no mapping is lost or shared by mistake.
TEST(NamedEvents, ThreadsOpeningAndClosingAtOnceEachSeeTheirEvent) {
  const std::string quiet = UniqueEventName();
  const std::string signalled = UniqueEventName();
  // Both events are manual reset, so the waits of eight threads never change what the others see.
  HANDLE quietEvent = CreateEventA(nullptr, TRUE, FALSE, quiet.c_str());
  HANDLE signalledEvent = CreateEventA(nullptr, TRUE, TRUE, signalled.c_str());
  ASSERT_NE(quietEvent, nullptr);
  ASSERT_NE(signalledEvent, nullptr);
  // One slot per thread, read only after the joins, so the counts need no lock.
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t round = 0; round < 400; ++round) {
        // Neighbouring threads pick opposite events: in round 0 thread 0 opens the signalled one
        // and thread 1 the quiet one.
        const bool pickSignalled = (round + t) % 2 == 0;
        HANDLE event =
            OpenEventA(EVENT_ALL_ACCESS, FALSE, (pickSignalled ? signalled : quiet).c_str());
        const DWORD expected = pickSignalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
        if (event == nullptr || WaitForSingleObject(event, 0) != expected) ++wrong[t];
        if (event != nullptr) CloseHandle(event);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  CloseHandle(quietEvent);
  CloseHandle(signalledEvent);
  // Exactly none, not merely few: the creator's close also ends any mapping kept for later opens.
  EXPECT_EQ(MappingCount(EventObjectSuffix(quiet)), 0u);
  EXPECT_EQ(MappingCount(EventObjectSuffix(signalled)), 0u);
}

}  // namespace
