// What an output name leads to: devices and FIFOs are written to and never
// replaced, folders, block devices and sockets are refused, links are
// followed (but not a stranger's link in a shared folder), --in-place keeps
// a file's owner, group and mode and whitens each file once, and the log
// never goes into an input or an output.  Device nodes are made by the test
// in its own folder (as root), never the system's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ImageIO.h"
#include "TestSupport.h"

namespace nuv {
namespace e2e {
namespace {

const std::string kSample = kSamples + "/page-uneven-light-grey.png";
constexpr int kStrength = 40;
// The owner and group "nobody" and "nogroup" of Debian.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

Page SamplePage() {
  return imageio::ReadPage(kSample, 0);
}

ProgramResult Whiten(const std::vector<std::string>& arguments) {
  // The global curve, whose result the engine gives for that strength.
  std::vector<std::string> command = {kWhitener, "--background", "global", "--strength",
                                      std::to_string(kStrength)};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command);
}

std::string WhitenedPageDifference(const std::string& path) {
  return PageDifference(WhitenedByEngine(SamplePage(), kStrength), imageio::ReadPage(path, 0));
}

mode_t KindOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & S_IFMT;
}

// A device node of the test's own; false where nodes cannot be made.
bool MakeDevice(const std::string& path, mode_t kind, unsigned major, unsigned minor) {
  return mknod(path.c_str(), kind | 0666, makedev(major, minor)) == 0;
}

#define NUV_REQUIRE(condition, why) \
  if (!(condition)) GTEST_SKIP() << why << ": " << std::strerror(errno)

// Reads a FIFO on a thread of its own, from before a writer comes until the
// writer has closed it, or until Finish() when no writer ever came.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path)
      : m_descriptor(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
        m_thread([this] { Read(); }) {}
  ~FifoReader() {
    if (m_thread.joinable()) Finish();
  }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  std::string Finish() {
    m_stop = true;
    m_thread.join();
    if (m_descriptor >= 0) close(m_descriptor);
    m_descriptor = -1;
    return m_contents;
  }

 private:
  void Read() {
    if (m_descriptor < 0) return;
    bool written = false;
    char buffer[65536];
    for (;;) {
      const ssize_t got = read(m_descriptor, buffer, sizeof buffer);
      if (got > 0) {
        m_contents.append(buffer, static_cast<std::size_t>(got));
        written = true;
        continue;
      }
      // 0 is the end once a writer has been there; before, it only means
      // that none has come yet.
      if (got == 0 && written) return;
      if (m_stop) return;
      pollfd ready{m_descriptor, POLLIN, 0};
      poll(&ready, 1, 20);
      if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  int m_descriptor;
  std::string m_contents;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TEST(PassThrough, CharacterDeviceIsWrittenToNotReplaced) {
  ScratchFolder folder;
  const std::string null = folder / "null";
  NUV_REQUIRE(MakeDevice(null, S_IFCHR, 1, 3), "cannot make a device node (run as root)");
  const ProgramResult run = Whiten({kSample, "-o", null});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(KindOf(null), static_cast<mode_t>(S_IFCHR));
  EXPECT_EQ(FolderEntries(folder.path()), std::vector<std::string>{"null"});
}

TEST(PassThrough, FifoGetsTheWholeResult) {
  ScratchFolder folder;
  const std::string fifo = folder / "pipe.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  FifoReader reader(fifo);
  const ProgramResult run = Whiten({kSample, "-o", fifo});
  // What the program wrote is in the FIFO or already read.
  const std::string contents = reader.Finish();
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(KindOf(fifo), static_cast<mode_t>(S_IFIFO));
  EXPECT_EQ(FolderEntries(folder.path()), std::vector<std::string>{"pipe.png"});
  WriteFile(folder / "received.png", contents);
  EXPECT_EQ(WhitenedPageDifference(folder / "received.png"), "");
}

// A name for standard output, as /dev/stdout is (a link of the test's own,
// so that a fault replaces nothing of the system's), when standard output
// is a pipe: the page alone goes there, the lines go to standard error.
TEST(PassThrough, StandardOutputGetsThePageAndNoLines) {
  ScratchFolder folder;
  ASSERT_EQ(symlink("/proc/self/fd/1", (folder / "stdout").c_str()), 0);
  const ProgramResult run = Whiten({kSample, "-o", folder / "stdout"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.err.find("1 page of 1 file whitened"), std::string::npos) << run.err;
  WriteFile(folder / "received.png", run.out);
  EXPECT_EQ(WhitenedPageDifference(folder / "received.png"), "");
}

struct RefusedCase {
  const char* name;
  const char* complaint;
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

// Each is refused before any work, and stays what it was.
TEST_P(Refused, ExitsWithAUsageErrorAndLeavesItAlone) {
  ScratchFolder folder;
  const std::string target = folder / GetParam().name;
  mode_t kind = 0;
  int socketDescriptor = -1;
  if (std::string(GetParam().name) == "folder") {
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    kind = S_IFDIR;
  } else if (std::string(GetParam().name) == "disk") {
    NUV_REQUIRE(MakeDevice(target, S_IFBLK, 7, 0), "cannot make a device node (run as root)");
    kind = S_IFBLK;
  } else {
    socketDescriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(target.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
    ASSERT_EQ(bind(socketDescriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    kind = S_IFSOCK;
  }
  const ProgramResult run = Whiten({kSample, "-o", target});
  if (socketDescriptor >= 0) close(socketDescriptor);
  EXPECT_EQ(run.exitStatus, 2) << run.err;
  EXPECT_NE(run.err.find(target + ": " + GetParam().complaint), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(KindOf(target), kind);
  EXPECT_EQ(FolderEntries(folder.path()), std::vector<std::string>{GetParam().name});
}

INSTANTIATE_TEST_SUITE_P(Targets, Refused,
                         ::testing::Values(RefusedCase{"folder", "is a folder"},
                                           RefusedCase{"disk", "is a block device"},
                                           RefusedCase{"socket", "is a socket"}),
                         [](const ::testing::TestParamInfo<RefusedCase>& param) {
                           return std::string(param.param.name);
                         });

// A name that can only stand for a folder is refused before anything is
// made, also where nothing is there yet.
TEST(FolderName, IsRefusedAndNothingIsMade) {
  for (const char* name : {"new/", "new/.", "new/..", "deeper/new/"}) {
    ScratchFolder folder;
    const std::string target = folder / name;
    const ProgramResult run = Whiten({kSample, "-o", target});
    EXPECT_EQ(run.exitStatus, 2) << name << ": " << run.err;
    EXPECT_NE(run.err.find(target + ": names a folder, not a file"), std::string::npos) << run.err;
    EXPECT_TRUE(FolderEntries(folder.path()).empty()) << name;
  }
}

TEST(LinkedOutput, TheLinkStaysAndItsFileGetsTheResult) {
  ScratchFolder folder;
  ASSERT_EQ(mkdir((folder / "links").c_str(), 0755), 0);
  WriteFile(folder / "existing.png", "old");
  ASSERT_EQ(symlink("../existing.png", (folder / "links/to-existing.png").c_str()), 0);
  ASSERT_EQ(symlink("../new.png", (folder / "links/to-new.png").c_str()), 0);
  for (const char* link : {"links/to-existing.png", "links/to-new.png"}) {
    const ProgramResult run = Whiten({kSample, "-o", folder / link});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(KindOf(folder / link), static_cast<mode_t>(S_IFLNK)) << link;
  }
  EXPECT_EQ(WhitenedPageDifference(folder / "existing.png"), "");
  EXPECT_EQ(WhitenedPageDifference(folder / "new.png"), "");
  EXPECT_EQ(FolderEntries(folder / "links"),
            (std::vector<std::string>{"to-existing.png", "to-new.png"}));
}

// The kernel does not follow another user's link in /tmp; replacing the
// file behind it by rename must not either.
TEST(LinkedOutput, AStrangersLinkInASharedFolderIsNotFollowed) {
  ScratchFolder folder;
  NUV_REQUIRE(geteuid() == 0, "needs root to make a link owned by another user");
  const std::string shared = folder / "shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  WriteFile(folder / "victim.png", "precious");
  const std::string link = shared + "/out.png";
  ASSERT_EQ(symlink("../victim.png", link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), kOtherUser, kOtherGroup), 0);
  const ProgramResult run = Whiten({kSample, "-o", link});
  EXPECT_EQ(run.exitStatus, 2) << run.err;
  EXPECT_NE(run.err.find("made by another user"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(folder / "victim.png"), "precious");
  EXPECT_EQ(KindOf(link), static_cast<mode_t>(S_IFLNK));
}

// Root replaces even a read-only file, as cp and a shell's > do for root.
TEST(InPlace, KeepsOwnerGroupAndMode) {
  ScratchFolder folder;
  NUV_REQUIRE(geteuid() == 0, "needs root to give a file to another user");
  const std::string page = folder / "page.png";
  WriteFile(page, ReadFile(kSample));
  ASSERT_EQ(chown(page.c_str(), kOtherUser, kOtherGroup), 0);
  ASSERT_EQ(chmod(page.c_str(), 0444), 0);
  struct stat before {};
  ASSERT_EQ(stat(page.c_str(), &before), 0);
  const ProgramResult run = Whiten({page, "--in-place"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  struct stat after {};
  ASSERT_EQ(stat(page.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
  EXPECT_EQ(after.st_uid, kOtherUser);
  EXPECT_EQ(after.st_gid, kOtherGroup);
  EXPECT_EQ(after.st_mode & 07777, 0444U);
  EXPECT_EQ(WhitenedPageDifference(page), "");
}

// A file that its owner made read-only is not replaced by them, with
// --in-place as with -o (as cp and a shell's > would not write over it),
// while the other files are done.
TEST(InPlace, AFileMadeReadOnlyIsLeftAndTheOthersDone) {
  NUV_REQUIRE(
      geteuid() == 0 && getpwnam("nobody") != nullptr && access("/usr/sbin/runuser", X_OK) == 0,
      "needs root, runuser and the user nobody");
  ScratchFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  const std::string theirs = folder / "theirs";
  ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(chown(theirs.c_str(), kOtherUser, kOtherGroup), 0);
  const std::string locked = theirs + "/locked.png";
  const std::string open = theirs + "/open.png";
  for (const std::string& page : {locked, open}) {
    WriteFile(page, ReadFile(kSample));
    ASSERT_EQ(chown(page.c_str(), kOtherUser, kOtherGroup), 0);
  }
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  const std::vector<std::string> asThem = {"/usr/sbin/runuser",
                                           "-u",
                                           "nobody",
                                           "--",
                                           kWhitener,
                                           "--background",
                                           "global",
                                           "--strength",
                                           std::to_string(kStrength)};
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{locked, open, "--in-place"},
        std::vector<std::string>{open, "-o", locked}}) {
    std::vector<std::string> command = asThem;
    command.insert(command.end(), options.begin(), options.end());
    const ProgramResult run = RunProgram(command);
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.err.find(locked + ": is read-only (mode 0444) for this user; not replaced"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(locked), ReadFile(kSample));
    EXPECT_EQ(FolderEntries(theirs), (std::vector<std::string>{"locked.png", "open.png"}));
  }
  EXPECT_EQ(WhitenedPageDifference(open), "");
}

TEST(InPlace, WhitensTheFileALinkLeadsTo) {
  ScratchFolder folder;
  WriteFile(folder / "real.png", ReadFile(kSample));
  ASSERT_EQ(symlink("real.png", (folder / "link.png").c_str()), 0);
  const ProgramResult run = Whiten({folder / "link.png", "--in-place"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(KindOf(folder / "link.png"), static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(WhitenedPageDifference(folder / "real.png"), "");
  EXPECT_EQ(FolderEntries(folder.path()), (std::vector<std::string>{"link.png", "real.png"}));
}

// The same name twice, a symbolic link and a hard link: one file, whitened
// once (twice would whiten the whitened page again).
TEST(InPlace, WhitensEachFileOnceWhateverItsNames) {
  ScratchFolder folder;
  const std::string page = folder / "page.png";
  WriteFile(page, ReadFile(kSample));
  ASSERT_EQ(symlink("page.png", (folder / "soft.png").c_str()), 0);
  ASSERT_EQ(link(page.c_str(), (folder / "hard.png").c_str()), 0);
  const ProgramResult run =
      Whiten({page, folder / "soft.png", folder / "hard.png", page, "--in-place"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("1 page of 1 file whitened"), std::string::npos) << run.out;
  for (const char* name : {"soft.png", "hard.png"}) {
    EXPECT_NE(run.err.find(folder / name + " is " + page + " again"), std::string::npos) << run.err;
  }
  EXPECT_EQ(WhitenedPageDifference(page), "");
}

TEST(LogFile, ThatIsAnInputOrAnOutputIsRefused) {
  ScratchFolder folder;
  const std::string input = folder / "in.png";
  WriteFile(input, ReadFile(kSample));
  const std::string output = folder / "out.png";
  for (const std::string& log : {input, output}) {
    SCOPED_TRACE(log);
    const ProgramResult run =
        Whiten({input, "-o", output, "--log-file", log, "--log-level", "debug"});
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_NE(run.err.find("the log file " + log), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(input), ReadFile(kSample));
    EXPECT_FALSE(FileExists(output));
  }
}

// The script host's save goes by the same rules.
TEST(ScriptSave, FollowsTheSameRules) {
  ScratchFolder folder;
  const bool haveDevice = MakeDevice(folder / "null", S_IFCHR, 1, 3);
  ASSERT_EQ(mkdir((folder / "folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink("real.png", (folder / "link.png").c_str()), 0);
  WriteFile(folder / "save.lua", R"(
local page = assert(LBitmap.read(arg[1]))
for i = 2, #arg do
  local ok, err = page:save(arg[i], "png")
  print(arg[i], ok, err)
end
)");
  std::vector<std::string> command = {kEngine, folder / "save.lua", kSample, folder / "link.png",
                                      folder / "folder"};
  if (haveDevice) command.push_back(folder / "null");
  const ProgramResult run = RunProgram(command);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find(folder / "link.png\ttrue"), std::string::npos) << run.out;
  EXPECT_EQ(KindOf(folder / "link.png"), static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(PageDifference(SamplePage(), imageio::ReadPage(folder / "real.png", 0)), "");
  EXPECT_NE(run.out.find(folder / "folder\tnil\t" + folder / "folder: is a folder"),
            std::string::npos)
      << run.out;
  if (haveDevice) {
    EXPECT_NE(run.out.find(folder / "null\ttrue"), std::string::npos) << run.out;
    EXPECT_EQ(KindOf(folder / "null"), static_cast<mode_t>(S_IFCHR));
  }
}

}  // namespace
}  // namespace e2e
}  // namespace nuv
