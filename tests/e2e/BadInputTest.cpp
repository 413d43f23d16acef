// Bad inputs among good ones: each bad file is named with its reason, the
// good ones are still whitened, and the run ends with a failure status.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImageIO.h"
#include "TestSupport.h"

namespace nuv {
namespace e2e {
namespace {

// Runs the whitener program on inputs that must fail and checks its exit status, its error lines
// and the outputs left behind. The table of bad names serves the first test twice, to build the
// command line and to look for each reason, so a new row also needs its file made there unless it
// stands for a missing one. LineNaming ties a reason to its own file, so that the same words
// printed for another do not count. The other tests cover two pages bound for a one-page format
// and folders whose mode forbids reading.
struct BadInput {
  const char* name;
  const char* reason;
};

// Made in the test below; "missing.png" and "gone/" are never made.
const BadInput kBadInputs[] = {
    {"missing.png", "No such file or directory"},
    {"gone/", "No such file or directory"},
    {"empty.png", "empty file"},
    {"cut.jpg", "corrupt or truncated JPEG"},
    {"scrambled.png", "corrupt or truncated PNG"},
    {"letter.pdf", "unable to find trailer dictionary"},
    {"readme.txt", "not an image file"},
};

// Gives the text from the name up to the end of its line, without what stands before the name, so
// callers can compare it whole. A name that is not found gives an empty string, in which no reason
// can be found either.
std::string LineNaming(const std::string& text, const std::string& name) {
  const auto at = text.find(name + ": ");
  if (at == std::string::npos) return std::string();
  const auto end = text.find('\n', at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(BadInputs, AreNamedWhileGoodOnesAreWritten) {
  ScratchFolder folder;
  const std::string colour = ReadFile(kSamples + "/book-page-colour.jpg");
  std::string scrambled = ReadFile(kSamples + "/newspaper-photo.png");
  // The first 100 bytes stay as they are, so the file is still recognised as a PNG and fails in
  // its decoding, not as something that is no image.
  for (std::size_t i = 100; i < scrambled.size(); i += 3) scrambled[i] = '\x11';
  WriteFile(folder / "empty.png", "");
  WriteFile(folder / "cut.jpg", colour.substr(0, colour.size() / 3));
  WriteFile(folder / "scrambled.png", scrambled);
  WriteFile(folder / "letter.pdf",
            "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer\n%%EOF\n");
  WriteFile(folder / "readme.txt", "These are not the pages you are looking for.\n");
  WriteFile(folder / "first.png", ReadFile(kSamples + "/page-uneven-light-grey.png"));
  WriteFile(folder / "last.jpg", ReadFile(kSamples + "/book-scan-gutter-grey.jpg"));

  // The good pages stand first and last: a run that gave up at the first bad file would never
  // write last.jpg.
  std::vector<std::string> command = {kWhitener, folder / "first.png"};
  for (const BadInput& bad : kBadInputs) command.push_back(folder / bad.name);
  command.push_back(folder / "last.jpg");
  command.push_back("--out-dir");
  command.push_back(folder / "out");
  const ProgramResult run = RunProgram(command);

  EXPECT_EQ(run.exitStatus, 1);
  for (const BadInput& bad : kBadInputs) {
    const std::string line = LineNaming(run.err, folder / bad.name);
    EXPECT_NE(line.find(bad.reason), std::string::npos)
        << bad.name << " not reported with \"" << bad.reason << "\" in:\n"
        << run.err;
  }
  // The whole listing is compared, so a partial output of cut.jpg or scrambled.png would show too.
  EXPECT_EQ(FolderEntries(folder / "out"), (std::vector<std::string>{"first.png", "last.jpg"}));
  EXPECT_EQ(imageio::ReadPage(folder / "out/first.png", 0).width, 384U);
  EXPECT_EQ(imageio::ReadPage(folder / "out/last.jpg", 0).width, 358U);
  EXPECT_NE(run.out.find("2 pages of 2 files whitened"), std::string::npos) << run.out;
  // The 7 is the number of rows in kBadInputs and must change with it.
  EXPECT_NE(run.out.find("7 files failed"), std::string::npos) << run.out;
}

TEST(BadInputs, SeveralPagesCannotGoIntoASinglePageFormat) {
  ScratchFolder folder;
  const imageio::Page page = imageio::ReadPage(kSamples + "/page-uneven-light-grey.png", 0);
  imageio::WritePages(folder / "two.tif", {page, page}, imageio::FileFormat::Tiff);
  const ProgramResult run = RunProgram({kWhitener, folder / "two.tif", "-o", folder / "two.png"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("has 2 pages"), std::string::npos) << run.err;
  // Neither two.png nor a temporary file may be left beside the input.
  EXPECT_EQ(FolderEntries(folder.path()), std::vector<std::string>{"two.tif"});
}

// A folder that cannot be listed, or listed but not searched (no x bit), is
// said to be unreadable, not empty of pages.  Root reads any folder, so as
// root the program runs as "nobody".
TEST(BadInputs, AnUnreadableFolderIsSaidToBeUnreadable) {
  std::vector<std::string> prefix;
  if (geteuid() == 0) {
    if (getpwnam("nobody") == nullptr || access("/usr/sbin/runuser", X_OK) != 0)
      GTEST_SKIP() << "running as root without runuser or the user nobody";
    prefix = {"/usr/sbin/runuser", "-u", "nobody", "--"};
  }
  ScratchFolder folder;
  // The program may run as nobody, who must be able to pass through this folder to reach the ones
  // below it.
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  const std::string page = ReadFile(kSamples + "/book-scan-gutter-grey.jpg");
  // Mode 0644 has read without search, so names can be listed but the files cannot be reached;
  // 0311 has search without read, so the listing itself is denied. Both hold for the owner and for
  // nobody.
  const struct {
    const char* name;
    mode_t mode;
    const char* reason;
  } cases[] = {
      {"unsearchable", 0644, "cannot read the files in this folder: Permission denied"},
      {"unlistable", 0311, "cannot read this folder: Permission denied"},
  };
  for (const auto& c : cases) {
    const std::string pages = folder / c.name;
    // Made with full rights first, because the page must be written into it before the rights are
    // taken away.
    ASSERT_EQ(mkdir(pages.c_str(), 0755), 0);
    WriteFile(pages + "/page.jpg", page);
    ASSERT_EQ(chmod(pages.c_str(), c.mode), 0);
    std::vector<std::string> command = prefix;
    command.insert(command.end(), {kWhitener, "-q", pages, "--out-dir", "/nonexistent"});
    const ProgramResult run = RunProgram(command);
    EXPECT_NE(run.exitStatus, 0) << c.name;
    EXPECT_EQ(LineNaming(run.err, pages), pages + ": " + c.reason) << run.err;
    chmod(pages.c_str(), 0755);  // so that the scratch folder can go
  }
}

}  // namespace
}  // namespace e2e
}  // namespace nuv
