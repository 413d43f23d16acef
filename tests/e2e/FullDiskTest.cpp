// Outputs on a file system that fills up while they are written: a small
// tmpfs that the test mounts (as root) and fills to a few kilobytes of the
// output's size.  Whatever the format and whichever codec writes it, the
// page fails, the message names the output (not its hidden temporary
// file), the file that was there is untouched and no temporary is left.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ImageIO.h"
#include "TestSupport.h"

namespace nuv {
namespace e2e {
namespace {

const std::string kOldContents = "the file that was here before";
constexpr std::size_t kFileSystemBytes = 4 * 1024 * 1024;

// Noise, which no codec shrinks much and strength 0 keeps as it is.
Page NoisePage(std::uint32_t width, std::uint32_t height, PixelFormat format, unsigned seed) {
  Page page = imageio::MakePage(width, height, format, 300);
  std::uint32_t state = seed * 2654435761U + 1;
  for (std::uint8_t& byte : page.pixels) {
    state = state * 1103515245U + 12345U;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return page;
}

// Mounts made from here on are this process's and its children's alone,
// and go with them, however the test ends (a crash or a kill included).
bool MountsOfOurOwn() {
  static const bool own =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return own;
}

// A tmpfs of a few megabytes, mounted over a fresh folder for the test.
class SmallFileSystem {
 public:
  SmallFileSystem() {
    MountsOfOurOwn();
    const std::string options = "size=" + std::to_string(kFileSystemBytes) + ",mode=0755";
    if (mount("tmpfs", m_folder.path().c_str(), "tmpfs", 0, options.c_str()) == 0) {
      m_mounted = true;
    } else {
      m_problem = std::strerror(errno);
    }
  }
  ~SmallFileSystem() {
    if (m_mounted) umount2(m_folder.path().c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return m_mounted; }
  const std::string& Problem() const { return m_problem; }
  std::string operator/(const std::string& name) const { return m_folder / name; }
  const std::string& Path() const { return m_folder.path(); }

  // Fills the file system with a file of its own until `bytes` are free.
  void LeaveFree(std::size_t bytes) const {
    struct statvfs info {};
    ASSERT_EQ(statvfs(Path().c_str(), &info), 0);
    const std::size_t available = info.f_bavail * info.f_frsize;
    ASSERT_GT(available, bytes);
    WriteFile(m_folder / "filler", std::string(available - bytes, 'x'));
  }

 private:
  ScratchFolder m_folder;
  bool m_mounted = false;
  std::string m_problem;
};

#define NUV_REQUIRE_MOUNT(fileSystem)                                        \
  if (!(fileSystem).Mounted())                                               \
  GTEST_SKIP() << "cannot mount a tmpfs to fill (" << (fileSystem).Problem() \
               << "); a full disk is tested as root"

// What a failed write must leave: the old file as it was, the filler, and
// nothing else; and a message that names the output.
void ExpectCleanFailure(const SmallFileSystem& disk, const std::string& name,
                        const std::string& before, const std::string& message) {
  EXPECT_EQ(ReadFile(disk / name), before) << name << " was changed";
  std::vector<std::string> expected = {"filler", name};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderEntries(disk.Path()), expected);
  EXPECT_NE(message.find(disk / name + ": "), std::string::npos) << message;
  EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
  EXPECT_EQ(message.find(".nuv-partial"), std::string::npos) << message;
}

struct FormatCase {
  const char* extension;
  std::vector<std::string> options;
};

class FullDisk : public ::testing::TestWithParam<FormatCase> {};

// -o into a file system with 64 KB left: every encoder runs out of space.
TEST_P(FullDisk, FailsThePageAndKeepsTheOldFile) {
  SmallFileSystem disk;
  NUV_REQUIRE_MOUNT(disk);
  ScratchFolder folder;
  imageio::WritePages(folder / "noise.png", {NoisePage(500, 500, PixelFormat::Rgb24, 1)},
                      FileFormat::Png);
  const std::string name = std::string("out.") + GetParam().extension;
  WriteFile(disk / name, kOldContents);
  disk.LeaveFree(64 * 1024);
  std::vector<std::string> command = {kWhitener,   folder / "noise.png", "-o",
                                      disk / name, "--strength",         "0"};
  command.insert(command.end(), GetParam().options.begin(), GetParam().options.end());
  const ProgramResult run = RunProgram(command);
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  EXPECT_NE(run.out.find("1 file failed"), std::string::npos) << run.out;
  ExpectCleanFailure(disk, name, kOldContents, run.err);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormat, FullDisk,
    ::testing::Values(FormatCase{"png", {}}, FormatCase{"jpg", {}}, FormatCase{"tif", {}},
                      FormatCase{"tiff", {"--tiff-compression", "lzw"}}, FormatCase{"pgm", {}},
                      FormatCase{"bmp", {}}, FormatCase{"gif", {}}, FormatCase{"webp", {}},
                      FormatCase{"jp2", {}}),
    [](const ::testing::TestParamInfo<FormatCase>& param) {
      return std::string(param.param.extension) + (param.param.options.empty() ? "" : "_lzw");
    });

// A page written as it is decoded (its own format, a given strength, the
// global curve), tall enough to go through a ring of rows: the space runs
// out while its rows still come.
class FullDiskStreamed : public ::testing::TestWithParam<const char*> {};

TEST_P(FullDiskStreamed, FailsThePageAndKeepsTheOldFile) {
  SmallFileSystem disk;
  NUV_REQUIRE_MOUNT(disk);
  ScratchFolder folder;
  const std::string name = std::string("out.") + GetParam();
  const std::string input = folder / (std::string("noise.") + GetParam());
  imageio::WritePages(input, {NoisePage(1000, 12000, PixelFormat::Grey8, 3)},
                      *imageio::FormatForExtension(input));
  WriteFile(disk / name, kOldContents);
  disk.LeaveFree(64 * 1024);
  const ProgramResult run = RunProgram(
      {kWhitener, input, "-o", disk / name, "--strength", "0", "--background", "global"});
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  EXPECT_NE(run.out.find("1 file failed"), std::string::npos) << run.out;
  ExpectCleanFailure(disk, name, kOldContents, run.err);
}

INSTANTIATE_TEST_SUITE_P(EveryStreamedFormat, FullDiskStreamed,
                         ::testing::Values("png", "jpg", "tif"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param);
                         });

// A three-page TIFF whitened in place, with room for about two pages of
// the new file: the space runs out at a later page, after earlier ones
// were written.
class FullDiskInPlace : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(FullDiskInPlace, MultiPageTiffStaysAsItWas) {
  SmallFileSystem disk;
  NUV_REQUIRE_MOUNT(disk);
  std::vector<Page> pages;
  for (unsigned i = 0; i < 3; ++i) pages.push_back(NoisePage(400, 400, PixelFormat::Grey8, i));
  imageio::WritePages(disk / "document.tif", pages, FileFormat::Tiff);
  const std::string before = ReadFile(disk / "document.tif");
  disk.LeaveFree(before.size() * 2 / 3);
  std::vector<std::string> command = {kWhitener, disk / "document.tif", "--in-place", "--strength",
                                      "0"};
  command.insert(command.end(), GetParam().begin(), GetParam().end());
  const ProgramResult run = RunProgram(command);
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  // The first page was written before the space ran out.
  EXPECT_NE(run.out.find("page 1/3"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("page 3/3"), std::string::npos) << run.out;
  ExpectCleanFailure(disk, "document.tif", before, run.err);
}

INSTANTIATE_TEST_SUITE_P(OneAtATimeAndPipelined, FullDiskInPlace,
                         ::testing::Values(std::vector<std::string>{"--jobs", "1"},
                                           std::vector<std::string>{"--jobs", "3"},
                                           std::vector<std::string>{"--jobs", "3",
                                                                    "--tiff-compression", "lzw"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& param) {
                           std::string name = "jobs_" + param.param[1];
                           if (param.param.size() > 2) name += "_lzw";
                           return name;
                         });

// Standard input is copied to $TMPDIR before any work: a full disk there
// stops the command with a message naming standard input and the folder,
// and gives the space back.
TEST(FullDiskStandardInput, TheCopyFailsCleanly) {
  SmallFileSystem disk;
  NUV_REQUIRE_MOUNT(disk);
  ScratchFolder folder;
  disk.LeaveFree(64 * 1024);
  const ProgramResult run =
      RunProgram({"/bin/sh", "-c", "head -c 1000000 /dev/zero | TMPDIR=\"$1\" \"$2\" - -o \"$3\"",
                  "sh", disk.Path(), kWhitener, folder / "out.png"});
  EXPECT_EQ(run.exitStatus, 3) << run.err;
  EXPECT_NE(run.err.find("standard input in " + disk.Path() + ": No space left on device"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(FolderEntries(disk.Path()), std::vector<std::string>{"filler"});
  EXPECT_FALSE(FileExists(folder / "out.png"));
}

// The script host's save and multi-page save say why and change nothing.
TEST(FullDiskScript, SaveReturnsTheReasonAndKeepsTheOldFile) {
  SmallFileSystem disk;
  NUV_REQUIRE_MOUNT(disk);
  ScratchFolder folder;
  imageio::WritePages(folder / "noise.png", {NoisePage(400, 400, PixelFormat::Rgb24, 7)},
                      FileFormat::Png);
  WriteFile(folder / "save.lua", R"(
local page = assert(LBitmap.read(arg[1]))
for _, target in ipairs({arg[2], arg[3]}) do
  local ok, err = page:save(target)
  print(target, ok, err)
end
local ok, err = LBitmap.save(arg[4], {page, page, page})
print(arg[4], ok, err)
)");
  for (const char* name : {"one.png", "one.tif", "pages.tif"}) WriteFile(disk / name, kOldContents);
  disk.LeaveFree(200 * 1024);
  const ProgramResult run = RunProgram({kEngine, folder / "save.lua", folder / "noise.png",
                                        disk / "one.png", disk / "one.tif", disk / "pages.tif"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  for (const char* name : {"one.png", "one.tif", "pages.tif"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFile(disk / name), kOldContents);
    const auto line = run.out.find(disk / name + "\tnil\t");
    ASSERT_NE(line, std::string::npos) << run.out;
    const std::string message = run.out.substr(line, run.out.find('\n', line) - line);
    EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
    EXPECT_EQ(message.find(".nuv-partial"), std::string::npos) << message;
  }
  EXPECT_EQ(FolderEntries(disk.Path()),
            (std::vector<std::string>{"filler", "one.png", "one.tif", "pages.tif"}));
}

}  // namespace
}  // namespace e2e
}  // namespace nuv
