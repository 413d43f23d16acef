// The conventions of batch image tools: output names that say the format
// (and a usage error for one that names none), - for standard input and
// output, outputs left alone on request, a dry run, folders walked with
// their structure kept, what a folder holds that is left out said in one
// line, and honest progress for the whole batch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ImageIO.h"
#include "TestSupport.h"

namespace nuv {
namespace e2e {
namespace {

// Runs the whitener as a child process and judges it by what a caller sees: exit status, the two
// output streams and the files left behind. Whiten puts one background and strength before each
// command's own arguments, and Whitened gets the expected page from the engine at that same
// strength, so pixels are compared with the engine and not with stored results. The fixtures build
// their folders anew for each test, with differently seeded pages so that an output can be matched
// to its input. Status 1 stands for a failed input, 2 for a refused command, 3 for standard input
// over its limit.
const std::string kGreySample = kSamples + "/page-uneven-light-grey.png";
const std::string kColourSample = kSamples + "/newspaper-photo.png";
constexpr int kStrength = 40;

// The arguments are taken by value because the program and its fixed options are inserted in front
// of them. Tests that need a shell, a pipe or a redirected input call RunProgram themselves and
// must repeat these options.
ProgramResult Whiten(std::vector<std::string> arguments) {
  // The global curve, whose result the engine gives for that strength.
  arguments.insert(arguments.begin(),
                   {kWhitener, "--background", "global", "--strength", std::to_string(kStrength)});
  return RunProgram(arguments);
}

Page Whitened(const std::string& sample) {
  return WhitenedByEngine(imageio::ReadPage(sample, 0), kStrength);
}

// Paper with strokes, small enough to make many of.
Page SmallPage(unsigned seed) {
  Page page = imageio::MakePage(160, 120, PixelFormat::Grey8, 300);
  for (std::uint32_t y = 0; y < page.height; ++y) {
    for (std::uint32_t x = 0; x < page.width; ++x) {
      // The seed shifts the strokes: at x = 0, y = 0 seed 0 gives ink (40) and seed 1 gives paper
      // (210). Seeds 13 apart give the same page, so tests that tell pages apart must keep them
      // closer.
      page.row(y)[x] = static_cast<std::uint8_t>((x / 5 + y + seed) % 13 == 0 ? 40 : 210 + x % 9);
    }
  }
  return page;
}

void MakeFolder(const std::string& path) {
  std::filesystem::create_directories(path);
}

// All files below a folder, as paths relative to it, sorted.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // The walk also returns the folders themselves; an empty folder therefore leaves no trace in
    // the result.
    if (entry.is_regular_file()) {
      found.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
  }
  // The order of a directory walk is unspecified, and callers compare the list with a fixed one.
  std::sort(found.begin(), found.end());
  return found;
}

// --- Output names -------------------------------------------------------

TEST(OutputNames, AnExtensionThatNamesNoFormatIsAUsageError) {
  ScratchFolder folder;
  // The second name begins like a known extension, so matching by prefix would wrongly accept it.
  for (const char* name : {"out.xyz", "out.jpeg2"}) {
    SCOPED_TRACE(name);
    const ProgramResult run = Whiten({kGreySample, "-o", folder / name});
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_NE(run.err.find(folder / name + ": ." + imageio::ExtensionOf(name) + " is not a format"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(FileExists(folder / name));
  }
  // A PDF is written from a PDF only.
  const ProgramResult pdf = Whiten({kGreySample, "-o", folder / "out.pdf"});
  EXPECT_EQ(pdf.exitStatus, 2) << pdf.err;
  EXPECT_NE(pdf.err.find("a PDF is written from a PDF input only"), std::string::npos) << pdf.err;
  EXPECT_FALSE(FileExists(folder / "out.pdf"));
  // Here each format is fine by itself; it is the extension and the option disagreeing that is
  // refused.
  const ProgramResult both = Whiten({kGreySample, "-o", folder / "out.png", "--format", "jpeg"});
  EXPECT_EQ(both.exitStatus, 2) << both.err;
  EXPECT_NE(both.err.find("ask for two formats"), std::string::npos) << both.err;
}

// The first two bytes of a PNM file say what it holds.
std::string Magic(const std::string& path) {
  return ReadFile(path).substr(0, 2);
}

TEST(OutputNames, PnmExtensionsWriteWhatTheySay) {
  ScratchFolder folder;
  // Three of these names force a conversion: colour to grey, grey to three channels, grey to black
  // and white. The name .pnm picks no variant, so the grey page stays grey and gets the same magic
  // as a .pgm.
  ASSERT_EQ(Whiten({kColourSample, "-o", folder / "grey.pgm"}).exitStatus, 0);
  ASSERT_EQ(Whiten({kGreySample, "-o", folder / "colour.ppm"}).exitStatus, 0);
  ASSERT_EQ(Whiten({kGreySample, "-o", folder / "bilevel.pbm"}).exitStatus, 0);
  ASSERT_EQ(Whiten({kGreySample, "-o", folder / "asis.pnm"}).exitStatus, 0);
  EXPECT_EQ(Magic(folder / "grey.pgm"), "P5");
  EXPECT_EQ(Magic(folder / "colour.ppm"), "P6");
  EXPECT_EQ(Magic(folder / "bilevel.pbm"), "P4");
  EXPECT_EQ(Magic(folder / "asis.pnm"), "P5");

  // The colour page as its Rec. 601 luminance.
  const Page colour = Whitened(kColourSample);
  const Page grey = imageio::ReadPage(folder / "grey.pgm", 0);
  ASSERT_EQ(grey.format, PixelFormat::Grey8);
  ASSERT_EQ(grey.width, colour.width);
  int worst = 0;
  for (std::uint32_t y = 0; y < grey.height; ++y) {
    for (std::uint32_t x = 0; x < grey.width; ++x) {
      const std::uint8_t* rgb = colour.row(y) + 3 * x;
      const double luminance = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
      // Adding 0.5 before the cast rounds the difference to the nearest whole number: 1.4 counts
      // as 1 and passes below, 1.5 counts as 2 and fails. This leaves room for the program's own
      // rounding of the luminance.
      worst = std::max(worst, static_cast<int>(std::abs(luminance - grey.row(y)[x]) + 0.5));
    }
  }
  EXPECT_LE(worst, 1);

  // The grey page in three equal channels, and cut at the middle grey.
  const Page whitenedGrey = Whitened(kGreySample);
  const Page threeChannels = imageio::ReadPage(folder / "colour.ppm", 0);
  ASSERT_EQ(threeChannels.format, PixelFormat::Rgb24);
  Page bilevel = whitenedGrey;
  // 127 becomes 0 and 128 becomes 255. The PBM must agree at each pixel, so a dithered one would
  // fail.
  for (std::uint8_t& value : bilevel.pixels) value = value < 128 ? 0 : 255;
  EXPECT_EQ(PageDifference(bilevel, imageio::ReadPage(folder / "bilevel.pbm", 0)), "");
  for (std::uint32_t y = 0; y < whitenedGrey.height; ++y) {
    for (std::uint32_t x = 0; x < whitenedGrey.width; ++x) {
      for (std::uint32_t c = 0; c < 3; ++c) {
        ASSERT_EQ(threeChannels.row(y)[3 * x + c], whitenedGrey.row(y)[x]) << x << "," << y;
      }
    }
  }
}

TEST(OutputNames, J2kIsABareCodestreamThatReadsBack) {
  ScratchFolder folder;
  ASSERT_EQ(Whiten({kGreySample, "-o", folder / "page.j2k"}).exitStatus, 0);
  ASSERT_EQ(Whiten({kGreySample, "-o", folder / "page.jp2"}).exitStatus, 0);
  // A bare codestream opens with its markers at byte 0. A JP2 file opens with a box instead, whose
  // type follows four bytes of length, hence the offset of 4 on the next line.
  EXPECT_EQ(ReadFile(folder / "page.j2k").substr(0, 4), std::string("\xFF\x4F\xFF\x51", 4));
  EXPECT_EQ(ReadFile(folder / "page.jp2").substr(4, 4), "jP  ");
  // The same coding, without the JP2 boxes around it.
  EXPECT_EQ(PageDifference(imageio::ReadPage(folder / "page.jp2", 0),
                           imageio::ReadPage(folder / "page.j2k", 0)),
            "");
}

TEST(OutputNames, FormatWithOutDirNamesTheFilesByTheVariant) {
  ScratchFolder folder;
  // The extension follows the word asked for, pgm, and not the name of the family, and the colour
  // sample must become grey to fit it.
  const ProgramResult run = Whiten({kColourSample, "--out-dir", folder / "out", "--format", "pgm"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(FilesBelow(folder / "out"), std::vector<std::string>{"newspaper-photo.pgm"});
  EXPECT_EQ(Magic(folder / "out/newspaper-photo.pgm"), "P5");
}

// --- Standard input and output ------------------------------------------

// Standard input as a regular file (< in.png) and as a pipe (cat | ...).
TEST(StandardStreams, DashReadsStandardInputFromAFileOrAPipe) {
  ScratchFolder folder;
  const ProgramResult fromFile =
      RunProgramWithInput({kWhitener, "-b", "global", "-s", std::to_string(kStrength), "-", "-o",
                           folder / "from-file.png"},
                          kGreySample);
  EXPECT_EQ(fromFile.exitStatus, 0) << fromFile.err;
  EXPECT_NE(fromFile.out.find("- page 1/1: "), std::string::npos) << fromFile.out;
  // The word after the script becomes $0, so the sample is $1, the program $2 and the output $3.
  // Passing paths this way keeps them out of the script's text, where they would need quoting.
  const ProgramResult fromPipe =
      RunProgram({"/bin/sh", "-c",
                  "cat \"$1\" | \"$2\" -b global -s " + std::to_string(kStrength) + " - -o \"$3\"",
                  "sh", kGreySample, kWhitener, folder / "from-pipe.png"});
  EXPECT_EQ(fromPipe.exitStatus, 0) << fromPipe.err;
  for (const char* name : {"from-file.png", "from-pipe.png"}) {
    EXPECT_EQ(PageDifference(Whitened(kGreySample), imageio::ReadPage(folder / name, 0)), "")
        << name;
  }
  // A page that cannot be read is named as standard input, not as its copy.
  WriteFile(folder / "junk", "not an image at all");
  const ProgramResult junk = RunProgram({"/bin/sh", "-c", "cat \"$1\" | \"$2\" - -o \"$3\"", "sh",
                                         folder / "junk", kWhitener, folder / "junk.png"});
  EXPECT_EQ(junk.exitStatus, 1) << junk.err;
  EXPECT_NE(junk.err.find("bkgremoval: -: "), std::string::npos) << junk.err;
  EXPECT_EQ(junk.err.find("/proc/"), std::string::npos) << junk.err;
}

// Standard input that is not a file is copied first, and only as far as
// --stdin-limit: an endless stream (/dev/zero) or one byte too many stops
// with a message naming standard input and the limit, and neither the copy
// nor an output (or its folder) is left; a stream of exactly the limit is
// whitened.
TEST(StandardStreams, TheCopyOfStandardInputIsBounded) {
  const std::size_t sampleBytes = ReadFile(kGreySample).size();
  // A megabyte is a million bytes here, so six decimals name a single byte: 123456 bytes become
  // 0.123456. That is what lets the cases below set a limit exactly one byte under the sample's
  // size.
  const auto megabytes = [](std::size_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(bytes) / 1e6);
    return std::string(text);
  };
  struct Case {
    const char* what;
    std::string source;
    std::string limit;
    bool whitened;
  };
  const std::vector<Case> cases = {
      {"endless", "/dev/zero", "1", false},
      {"a byte too many", kGreySample, megabytes(sampleBytes - 1), false},
      {"exactly the limit", kGreySample, megabytes(sampleBytes), true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    ScratchFolder folder;
    // The copy is made under TMPDIR, so a folder of the test's own shows whether one was left
    // behind, without files of other programs in it.
    MakeFolder(folder / "tmp");
    // The shell returns the status of the pipeline's last command, the whitener, so cat being cut
    // off by the closed pipe does not matter. The time limit ends the run if the bound on the
    // endless stream should not hold.
    const ProgramResult run = RunProgram(
        {"/bin/sh", "-c",
         "cat \"$1\" | TMPDIR=\"$2\" \"$3\" -b global -s 40 --stdin-limit \"$4\" - -o \"$5\"", "sh",
         test.source, folder / "tmp", kWhitener, test.limit, folder / "made/out.png"},
        std::chrono::seconds(60));
    // Holds for the whitened case as well: the copy goes away after success and after refusal.
    EXPECT_TRUE(FolderEntries(folder / "tmp").empty());
    if (test.whitened) {
      EXPECT_EQ(run.exitStatus, 0) << run.err;
      EXPECT_EQ(
          PageDifference(Whitened(kGreySample), imageio::ReadPage(folder / "made/out.png", 0)), "");
      continue;
    }
    EXPECT_EQ(run.exitStatus, 3) << run.err;
    EXPECT_NE(run.err.find("bkgremoval: standard input holds more than "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("--stdin-limit"), std::string::npos) << run.err;
    // The output's folder does not exist beforehand, so finding it would mean that it was made
    // before the input had been read to its end.
    EXPECT_FALSE(FileExists(folder / "made")) << "the output's folder was made all the same";
  }
  // Of these, nan does parse as a floating-point number, but compares false with everything, so a
  // check for values of zero or less alone would let it through.
  for (const char* limit : {"0", "-1", "lots", "nan"}) {
    const ProgramResult run = Whiten({"--stdin-limit", limit, "-", "-o", "x.png"});
    EXPECT_EQ(run.exitStatus, 2) << limit;
    EXPECT_NE(run.err.find("--stdin-limit takes a positive number of megabytes"), std::string::npos)
        << run.err;
  }
}

TEST(StandardStreams, DashWritesStandardOutputWithTheLinesOnStandardError) {
  ScratchFolder folder;
  // Standard output has no extension to name a format: without --format the page keeps the PNG
  // format of its input.
  const ProgramResult asInput = Whiten({kGreySample, "-o", "-"});
  const ProgramResult asJpeg = Whiten({kGreySample, "-o", "-", "--format", "jpg"});
  for (const ProgramResult* run : {&asInput, &asJpeg}) {
    EXPECT_EQ(run->exitStatus, 0) << run->err;
    // The page lines and the summary move to standard error here, because a single line among the
    // image's bytes would spoil the file.
    EXPECT_NE(run->err.find("page 1/1: 384x191 grey"), std::string::npos) << run->err;
    EXPECT_NE(run->err.find("1 page of 1 file whitened"), std::string::npos) << run->err;
  }
  // Saved without an extension, so that the format has to be told from the contents.
  WriteFile(folder / "out", asInput.out);
  EXPECT_EQ(imageio::DetectFileFormat(folder / "out"), FileFormat::Png);
  EXPECT_EQ(PageDifference(Whitened(kGreySample), imageio::ReadPage(folder / "out", 0)), "");
  WriteFile(folder / "out.jpg", asJpeg.out);
  // Only the format is checked, since JPEG is lossy and its pixels need not equal the engine's.
  EXPECT_EQ(imageio::DetectFileFormat(folder / "out.jpg"), FileFormat::Jpeg);
}

TEST(StandardStreams, WhatCannotBeDoneWithThemIsAUsageError) {
  ScratchFolder folder;
  // A stream is no file to replace, has no name to give an output in a folder, and can be read
  // only once.
  const std::vector<std::vector<std::string>> commands = {
      {"-", "--in-place"}, {"-", "--out-dir", folder / "out"}, {"-", "-", "-o", "x.png"}};
  for (const auto& arguments : commands) {
    const ProgramResult run = Whiten(arguments);
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_NE(run.err.find("standard input (-)"), std::string::npos) << run.err;
  }
}

// --- Existing outputs ---------------------------------------------------

class ExistingOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeFolder(m_in);
    MakeFolder(m_out);
    for (unsigned i = 0; i < 3; ++i) {
      imageio::WritePages(m_in + "/p" + std::to_string(i) + ".png", {SmallPage(i)},
                          FileFormat::Png);
    }
    // p0's output exists and is newer than p0, p1's exists but is older
    // than p1; p2's does not exist.
    WriteFile(m_out + "/p0.png", "earlier run");
    // Both times are set by hand, the output's 100000000 seconds before the input's. Files made
    // moments apart could otherwise carry times too close to tell which is older.
    WriteFile(m_out + "/p1.png", "stale");
    SetModified(m_out + "/p1.png", 1000000000);
    SetModified(m_in + "/p1.png", 1100000000);
  }

  static void SetModified(const std::string& path, time_t seconds) {
    // The first entry is the access time and the second the modification time; both get the same
    // whole second.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  ProgramResult Run(const std::string& option) const {
    std::vector<std::string> command = {m_in, "--out-dir", m_out};
    // No option adds no argument at all; an empty string would reach the program as one more input
    // name.
    if (!option.empty()) command.push_back(option);
    return Whiten(command);
  }

  // Must stay declared before the two paths: members are initialised in the order of their
  // declaration, and both paths are built from this one.
  ScratchFolder m_folder;
  const std::string m_in = m_folder / "in";
  const std::string m_out = m_folder / "out";
};

TEST_F(ExistingOutputs, AreOverwrittenByDefaultAndCounted) {
  const ProgramResult run = Run("");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("3 pages of 3 files whitened in "), std::string::npos) << run.out;
  // p0 and p1 had outputs and p2 had none, so only two of the three files written count as
  // overwritten.
  EXPECT_NE(run.out.find("; 2 overwritten\n"), std::string::npos) << run.out;
}

TEST_F(ExistingOutputs, NoClobberLeavesThemAloneAndSaysSo) {
  const ProgramResult run = Run("--no-clobber");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(ReadFile(m_out + "/p0.png"), "earlier run");
  EXPECT_EQ(ReadFile(m_out + "/p1.png"), "stale");
  // The one output that was missing is still written, so the option holds back single files and
  // not the run.
  EXPECT_EQ(PageDifference(WhitenedByEngine(SmallPage(2), kStrength),
                           imageio::ReadPage(m_out + "/p2.png", 0)),
            "");
  for (const char* name : {"p0.png", "p1.png"}) {
    EXPECT_NE(run.err.find(m_out + "/" + name + " exists; left as it is (--no-clobber)"),
              std::string::npos)
        << run.err;
  }
  // Files left alone are not counted as whitened: one written and two left make up the three
  // inputs.
  EXPECT_NE(run.out.find("1 page of 1 file whitened"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("; 2 left as they were"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("overwritten"), std::string::npos) << run.out;
}

TEST_F(ExistingOutputs, SkipExistingRedoesOnlyWhatIsMissingOrOlderThanItsInput) {
  const ProgramResult run = Run("--skip-existing");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(ReadFile(m_out + "/p0.png"), "earlier run");
  // No page line for p0 means that its page was not worked on at all, rather than whitened and
  // then thrown away.
  EXPECT_EQ(run.out.find("p0.png page"), std::string::npos) << run.out;
  for (unsigned i : {1U, 2U}) {
    EXPECT_EQ(PageDifference(WhitenedByEngine(SmallPage(i), kStrength),
                             imageio::ReadPage(m_out + "/p" + std::to_string(i) + ".png", 0)),
              "");
  }
  EXPECT_NE(run.out.find("2 pages of 2 files whitened"), std::string::npos) << run.out;
  // p1 is the overwritten one, as it was older than its input; p2 is new and p0 is left, which
  // gives 1, 1 and two files written in all.
  EXPECT_NE(run.out.find("; 1 overwritten; 1 left as it was"), std::string::npos) << run.out;
}

TEST_F(ExistingOutputs, DryRunSaysWhatWouldBeWrittenAndWritesNothing) {
  // Two levels that do not exist yet, so that the check on the upper one shows that no part of the
  // path was made.
  const std::string fresh = m_folder / "fresh/nested";
  const ProgramResult run = Whiten({m_in, "--out-dir", fresh, "--dry-run"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_FALSE(FileExists(m_folder / "fresh"));
  EXPECT_NE(run.out.find(m_in + "/p0.png -> " + fresh + "/p0.png\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("dry run: 3 files would be written; nothing was written"),
            std::string::npos)
      << run.out;

  // The dry run must take the other options into account: p0 and p1 exist and are left, so only p2
  // would be written.
  const ProgramResult over = Whiten({m_in, "--out-dir", m_out, "--dry-run", "--no-clobber"});
  EXPECT_EQ(over.exitStatus, 0) << over.err;
  EXPECT_NE(over.out.find(m_in + "/p0.png -> " + m_out + "/p0.png: exists, left as it is"),
            std::string::npos)
      << over.out;
  EXPECT_NE(over.out.find("dry run: 1 file would be written; 2 left as they are"),
            std::string::npos)
      << over.out;
  EXPECT_EQ(ReadFile(m_out + "/p1.png"), "stale");
  EXPECT_FALSE(FileExists(m_out + "/p2.png"));
}

// --- Folders --------------------------------------------------------------

class FolderTree : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeFolder(m_in + "/chapter-1/figures");
    MakeFolder(m_in + "/chapter-2");
    // A hidden folder, which gets a perfectly good page below, so that its absence from the
    // outputs can only come from the folder being passed over.
    MakeFolder(m_in + "/.cache");
    imageio::WritePages(m_in + "/cover.png", {SmallPage(0)}, FileFormat::Png);
    imageio::WritePages(m_in + "/chapter-1/p1.png", {SmallPage(1)}, FileFormat::Png);
    imageio::WritePages(m_in + "/chapter-1/figures/f1.pgm", {SmallPage(2)}, FileFormat::Pnm);
    // A page with no extension, found by its contents, and files that are
    // not pages.
    imageio::WritePages(m_in + "/chapter-2/scan", {SmallPage(3)}, FileFormat::Png);
    // Four names, one more than the message spells out, so that the shortening to three and an
    // ellipsis is seen.
    for (const char* name : {"a-notes.txt", "b-list.csv", "c-todo.md", "d-more.txt"}) {
      WriteFile(m_in + "/" + name, "words");
    }
    // Lies in a sub-folder and so counts only with -r: 5 files are left out then, and 4 without
    // it.
    WriteFile(m_in + "/chapter-2/readme", "no image");
    imageio::WritePages(m_in + "/.cache/hidden.png", {SmallPage(4)}, FileFormat::Png);
  }

  ScratchFolder m_folder;
  const std::string m_in = m_folder / "in";
};

TEST_F(FolderTree, RecursiveRecreatesTheStructureUnderOutDir) {
  const std::string out = m_folder / "out";
  const ProgramResult run = Whiten({"-r", m_in, "--out-dir", out});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  // The page without an extension keeps its bare name. Nothing of .cache appears, and the messages
  // checked in these tests do not count it either.
  EXPECT_EQ(FilesBelow(out),
            (std::vector<std::string>{"chapter-1/figures/f1.pgm", "chapter-1/p1.png",
                                      "chapter-2/scan", "cover.png"}));
  EXPECT_EQ(PageDifference(WhitenedByEngine(SmallPage(3), kStrength),
                           imageio::ReadPage(out + "/chapter-2/scan", 0)),
            "");
  // With -r only the files that are not pages are left out, in one line.
  EXPECT_NE(run.err.find(m_in + ": left out 5 files that are not pages (a-notes.txt, "
                                "b-list.csv, c-todo.md, ...)\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("sub-folder"), std::string::npos) << run.err;
}

TEST_F(FolderTree, WithoutRecursiveTheLeftOutSubFoldersAreSaidInOneLine) {
  const ProgramResult run = Whiten({m_in, "--out-dir", m_folder / "out"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  // Neither the pages below the sub-folders nor the hidden folder are taken; the message then
  // counts 2 sub-folders, without .cache.
  EXPECT_EQ(FilesBelow(m_folder / "out"), std::vector<std::string>{"cover.png"});
  EXPECT_NE(run.err.find(m_in + ": left out 2 sub-folders (chapter-1/, chapter-2/; -r takes "
                                "sub-folders) and 4 files that are not pages (a-notes.txt, "
                                "b-list.csv, c-todo.md, ...)\n"),
            std::string::npos)
      << run.err;
}

// The output folder inside the input folder is not taken for input, so
// that a second run does not whiten the first run's results.
TEST_F(FolderTree, AnOutputFolderInsideTheInputIsNotWalked) {
  const std::string out = m_in + "/clean";
  ASSERT_EQ(Whiten({"-r", m_in, "--out-dir", out}).exitStatus, 0);
  const ProgramResult again = Whiten({"-r", m_in, "--out-dir", out});
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  // The first run put four pages into clean/; had they been taken for input, this would say 8.
  EXPECT_NE(again.out.find("4 pages of 4 files whitened"), std::string::npos) << again.out;
  // Walking the output folder would have recreated it inside itself.
  EXPECT_FALSE(FileExists(out + "/clean"));
}

// An output that would replace another input of the batch is refused
// before any work, whether -r's sub-folders lead there or a link at the
// output's name: that input would be read before or after it is replaced.
TEST(OutputOverAnotherInput, IsRefusedAndTheInputKept) {
  ScratchFolder folder;
  const std::string a = folder / "a";
  const std::string b = folder / "b";
  MakeFolder(a + "/sub");
  MakeFolder(b + "/sub");
  MakeFolder(folder / "linked");
  imageio::WritePages(a + "/sub/x.png", {SmallPage(1)}, FileFormat::Png);
  imageio::WritePages(b + "/sub/x.png", {SmallPage(2)}, FileFormat::Png);
  ASSERT_EQ(symlink((b + "/sub/x.png").c_str(), (folder / "linked/x.png").c_str()), 0);
  // Kept to show that the input's bytes are untouched after each refused command, including the
  // one that leads to it through the link.
  const std::string before = ReadFile(b + "/sub/x.png");
  const std::vector<std::vector<std::string>> commands = {
      // a/sub/x.png goes to b/sub/x.png, b/sub/x.png to b/x.png.
      {"-r", a, b + "/sub", "--out-dir", b},
      // a/sub/x.png goes to linked/x.png, which leads to b/sub/x.png.
      {a + "/sub/x.png", b + "/sub", "--out-dir", folder / "linked"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command.front() + " " + command.back());
    const ProgramResult run = Whiten(command);
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_NE(run.err.find("which is the input " + b + "/sub/x.png"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(b + "/sub/x.png"), before);
    // In the first command this is the output of b/sub/x.png, which by itself replaces no input.
    // That it is missing shows that the whole batch was refused before any page was written.
    EXPECT_FALSE(FileExists(b + "/x.png"));
  }
}

// --- Progress -------------------------------------------------------------

// The drawings of a bar: the text between carriage returns.
std::vector<std::string> BarDrawings(const std::string& err) {
  std::vector<std::string> drawings;
  std::string current;
  for (const char c : err) {
    // Each carriage return or line end closes a piece, and only pieces that hold a bar's wording
    // are kept, so other messages drop out. Text after the last such character is dropped as well.
    if (c == '\r' || c == '\n') {
      if (current.find("% file ") != std::string::npos) drawings.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return drawings;
}

TEST(BatchProgress, OneBarForTheBatchReachesOneHundredPercent) {
  ScratchFolder folder;
  MakeFolder(folder / "in");
  std::vector<Page> pages;
  for (unsigned i = 0; i < 3; ++i) {
    Page page = imageio::MakePage(1200, 1600, PixelFormat::Grey8, 300);
    for (std::size_t p = 0; p < page.pixels.size(); ++p) {
      page.pixels[p] = static_cast<std::uint8_t>((p + i) % 37 == 0 ? 40 : 200 + p % 23);
    }
    pages.push_back(page);
  }
  // Two files but three pages, so that the count of files and the count of pages cannot be
  // mistaken for each other.
  imageio::WritePages(folder / "in/a.tif", {pages[0], pages[1]}, FileFormat::Tiff);
  imageio::WritePages(folder / "in/b.pgm", {pages[2]}, FileFormat::Pnm);
  // One job keeps pages from being worked on side by side, where the order in which they show up
  // in the bar could vary between runs.
  const ProgramResult run =
      Whiten({folder / "in", "--out-dir", folder / "out", "--progress", "bar", "--jobs", "1"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::vector<std::string> drawings = BarDrawings(run.err);
  ASSERT_GE(drawings.size(), 3U) << run.err;
  // Group 1 is the optional label, group 2 the percentage, then the file's number and the count of
  // pages. The bar is 30 cells wide, and each drawing ends in the terminal's code for erasing the
  // rest of the line, so that a shorter drawing leaves nothing of a longer one.
  const std::regex shape(
      R"(^(?:(.*) )?\[[#.]{30}\] +(\d+)% file (\d) of 2, (\d) pages?.*\x1b\[K$)");
  // Starts below zero so that a first drawing of 0% passes.
  int previous = -1;
  bool sawSecondPage = false;
  for (const std::string& drawing : drawings) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(drawing, parts, shape)) << drawing;
    const int percent = std::stoi(parts[2]);
    // The percentage may stand still but not fall: a bar for each page would drop back at the
    // second page.
    EXPECT_GE(percent, previous) << drawing;
    previous = percent;
    // The label is the start of the page's finished line (its own start
    // cut off where the line is narrow).
    std::string label = parts[1].str();
    if (label.rfind("...", 0) == 0) label = label.substr(3);
    if (!label.empty()) {
      EXPECT_NE(run.out.find(label + ": "), std::string::npos) << drawing;
    }
    const std::string second = "a.tif page 2/2";
    // Only the end is compared, since the label carries the folder's path in front. The length is
    // checked first because the subtraction is unsigned and would wrap for a shorter label.
    if (label.size() >= second.size() &&
        label.compare(label.size() - second.size(), second.size(), second) == 0) {
      sawSecondPage = true;
    }
  }
  EXPECT_TRUE(sawSecondPage) << run.err;
  // The last drawing must show the batch finished: the second of 2 files, with 2 + 1 pages.
  EXPECT_NE(drawings.back().find("100% file 2 of 2, 3 pages"), std::string::npos)
      << drawings.back();
}

TEST(BatchProgress, LinesAreHumanNotTheModulesStatuses) {
  ScratchFolder folder;
  Page page = imageio::MakePage(1500, 2000, PixelFormat::Grey8, 300);
  for (std::size_t p = 0; p < page.pixels.size(); ++p) {
    page.pixels[p] = static_cast<std::uint8_t>(p % 41 == 0 ? 40 : 205 + p % 17);
  }
  imageio::WritePages(folder / "page.pgm", {page}, FileFormat::Pnm);
  const ProgramResult run =
      Whiten({folder / "page.pgm", "-o", folder / "out.pgm", "--progress", "lines"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  std::istringstream lines(run.err);
  std::string line;
  int count = 0;
  const std::regex human("^" + folder / "page.pgm" + R"( page 1/1: (\d+)%$)");
  // Each line of standard error has to match, so a warning or a status of another form fails the
  // test as well.
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, human)) << line;
    ++count;
  }
  // At least two lines, so that progress is reported along the way and not just once.
  EXPECT_GE(count, 2);
  EXPECT_EQ(run.err.find("BackgroundRemoval"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace e2e
}  // namespace nuv
