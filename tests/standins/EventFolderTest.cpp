// Where the named events live: a folder where only their user can create
// names, so that another user can neither take an event's name before its
// creator nor plant an object that would be trusted, while processes of
// the same user still find each other's events by name.  The cases with a
// second user run the event peer as "nobody" and need root; they skip with
// the reason otherwise.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "EventPeerProcess.h"
#include "Win32Kernel.h"

namespace {

namespace fs = std::filesystem;

const char kAsNobody[] = "runuser -u nobody --";

std::string UniqueName(const char* what) {
  static int counter = 0;
  return std::string("NUV_FOLDER_TEST_") + what + "_" + std::to_string(getpid()) + "_" +
         std::to_string(++counter);
}

// Empty when commands can run as "nobody", the reason otherwise.
std::string WhyNoSecondUser() {
  if (geteuid() != 0) return "needs root to run commands as a second user";
  if (getpwnam("nobody") == nullptr) return "there is no user \"nobody\"";
  if (std::system("runuser -u nobody -- true >/dev/null 2>&1") != 0) {
    return "runuser -u nobody does not work here";
  }
  return "";
}

#define SKIP_WITHOUT_SECOND_USER()             \
  do {                                         \
    const std::string why = WhyNoSecondUser(); \
    if (!why.empty()) GTEST_SKIP() << why;     \
  } while (false)

bool RunsAsNobody(const std::string& shellCommand) {
  const std::string command = std::string(kAsNobody) + " sh -c '" + shellCommand + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// A scratch folder of this user's own, 0700 as mkdtemp makes it.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/nuv-event-folder-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) m_path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!m_path.empty()) fs::remove_all(m_path, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

TEST(EventFolder, IsAFolderOfThisUserThatNobodyElseMayEnter) {
  const std::string folder = NamedEventFolder();
  ASSERT_FALSE(folder.empty());
  struct stat status;
  ASSERT_EQ(lstat(folder.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_uid, geteuid());
  EXPECT_EQ(status.st_mode & 077, 0u);
}

// Inside this user's folder another user can create nothing at all, so can
// neither take an event's name nor plant an object under it.
TEST(EventFolder, AnotherUserCannotCreateNamesInIt) {
  SKIP_WITHOUT_SECOND_USER();
  const std::string name = UniqueName("PLANTED");
  const std::string place = std::string(NamedEventFolder()) + "/nuv-event-" + name;
  EXPECT_FALSE(RunsAsNobody("umask 0; : > " + place)) << place << " was writable";
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr) << std::strerror(errno);
  EXPECT_EQ(RunEventPeer("signal", name), 0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // The other user's processes look in their own folder: they find nothing.
  EXPECT_EQ(RunEventPeerVia(kAsNobody, "signal", name).status, 2);
  CloseHandle(event);
}

// Two processes of a user meet at an event: the first creates it and waits,
// the second opens it by name and signals it.  Both exit 0.
void ExpectProcessesMeet(const std::string& launcher, const std::string& name) {
  FILE* waiter = popen(EventPeerCommand(launcher, "wait", name).c_str(), "r");
  ASSERT_NE(waiter, nullptr);
  char line[16] = "";
  const bool ready = std::fgets(line, sizeof line, waiter) != nullptr;
  EXPECT_TRUE(ready && std::string(line) == "ready\n") << line;
  EXPECT_EQ(RunEventPeerVia(launcher, "signal", name).status, 0);
  const int status = pclose(waiter);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Played with "nobody" as the user whose names another user (root, here)
// has taken, which root's own names cannot show: root may remove anything.
//
// The events used to live as /dev/shm/nuv-<uid>-NAME, where any user can
// create names: an object there made the user's CreateEventA fail ("File
// exists").  It no longer matters.  Without a runtime folder, the events go
// to /dev/shm/nuv-events-<uid>; when another user has taken that name, the
// process uses a folder of its own instead: its events work, only other
// processes cannot find them.
TEST(EventFolder, ObjectsOfAnotherUserNeitherBlockNorServe) {
  SKIP_WITHOUT_SECOND_USER();
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  const passwd* nobody = getpwnam("nobody");
  const std::string user = std::to_string(nobody->pw_uid);
  const std::string launcher = std::string(kAsNobody) + " env -u XDG_RUNTIME_DIR";
  std::error_code error;
  {
    SCOPED_TRACE("a signalled object of another user under the old name");
    const std::string name = UniqueName("OLDPLACE");
    const std::string oldPlace = "/dev/shm/nuv-" + user + "-" + name;
    {
      std::FILE* planted = std::fopen(oldPlace.c_str(), "w");
      ASSERT_NE(planted, nullptr);
      std::fputs("\x01\x00\x00\x00\x01\x00\x00\x00", planted);
      std::fclose(planted);
    }
    chmod(oldPlace.c_str(), 0666);
    EXPECT_EQ(RunEventPeerVia(launcher, "signal-self", name).status, 0);
    ExpectProcessesMeet(launcher, name);
    fs::remove(oldPlace, error);
  }
  {
    SCOPED_TRACE("the user's folder name taken by another user");
    const std::string shared = "/dev/shm/nuv-events-" + user;
    // A folder of nobody's with events in it belongs to a running program.
    if (fs::exists(shared) && !fs::remove(shared, error)) {
      GTEST_SKIP() << shared << " is in use: " << error.message();
    }
    if (mkdir(shared.c_str(), 0777) != 0) GTEST_SKIP() << shared << " was made meanwhile";
    chmod(shared.c_str(), 0777);
    const PeerOutcome where = RunEventPeerVia(launcher, "folder", "-");
    const PeerOutcome own = RunEventPeerVia(launcher, "signal-self", UniqueName("OWN"));
    fs::remove(shared, error);
    EXPECT_EQ(where.status, 0);
    EXPECT_EQ(FirstLine(where.output).rfind(shared + "-", 0), 0u) << where.output;
    EXPECT_EQ(own.status, 0);
    // The folders the two runs made: the first made one and created no
    // event in it; the second's went with its event.
    for (const auto& entry : fs::directory_iterator("/dev/shm")) {
      if (entry.path().string().rfind(shared + "-", 0) == 0) fs::remove(entry.path(), error);
    }
  }
}

struct RuntimeFolderCase {
  const char* name;
  mode_t mode;
  bool otherUsers;  // owned by nobody
  bool link;        // XDG_RUNTIME_DIR names a link to the folder
  bool relative;
  bool used;
};

class RuntimeFolder : public ::testing::TestWithParam<RuntimeFolderCase> {};

// $XDG_RUNTIME_DIR holds the events only when it is this user's own folder
// that nobody else may enter; in every other case the process goes on to
// its own folder elsewhere.
TEST_P(RuntimeFolder, HoldsTheEventsOnlyWhenItIsTheUsersOwnPrivateFolder) {
  const RuntimeFolderCase& c = GetParam();
  if (c.otherUsers) SKIP_WITHOUT_SECOND_USER();
  Scratch scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string folder = scratch.path() + "/runtime";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
  if (c.otherUsers) {
    const passwd* nobody = getpwnam("nobody");
    ASSERT_EQ(chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  std::string named = folder;
  if (c.link) {
    named = scratch.path() + "/link";
    ASSERT_EQ(symlink(folder.c_str(), named.c_str()), 0);
  }
  if (c.relative) named = "runtime";
  const std::string launcher = (c.relative ? "cd " + scratch.path() + " && " : std::string()) +
                               "env XDG_RUNTIME_DIR=" + named;

  const PeerOutcome where = RunEventPeerVia(launcher, "folder", "-");
  ASSERT_EQ(where.status, 0);
  EXPECT_EQ(FirstLine(where.output) == named, c.used) << FirstLine(where.output);
  if (!c.used) return;

  // Two processes of the user with the same runtime folder meet there, and
  // the creator's close removes the object.
  const std::string name = UniqueName("RUNTIME");
  ExpectProcessesMeet(launcher, name);
  EXPECT_FALSE(fs::exists(folder + "/nuv-event-" + name));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RuntimeFolder,
    ::testing::Values(RuntimeFolderCase{"OwnPrivate", 0700, false, false, false, true},
                      RuntimeFolderCase{"OpenToOthers", 0755, false, false, false, false},
                      RuntimeFolderCase{"NotWritable", 0500, false, false, false, false},
                      RuntimeFolderCase{"ThroughALink", 0700, false, true, false, false},
                      RuntimeFolderCase{"RelativePath", 0700, false, false, true, false},
                      RuntimeFolderCase{"AnotherUsers", 0700, true, false, false, false}),
    [](const ::testing::TestParamInfo<RuntimeFolderCase>& testInfo) {
      return testInfo.param.name;
    });

}  // namespace
