// bkgremoval end to end: what it writes must be exactly what the engine
// makes of the decoded input, for every kind of input, page by page: with
// the global curve at the strength the detection proposes (or the one
// given), and with the local background (the default's choice) as the
// local engine whitens the page at the paper map's strength.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ImageIO.h"
#include "TestSupport.h"

namespace nuv {
namespace e2e {
namespace {

// Takes the arguments by value, so the program's path can be put in front without touching the
// caller's list.
ProgramResult Whiten(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), kWhitener);
  return RunProgram(arguments);
}

// With the global curve, whose results the engine gives for the proposed
// or given strength.
ProgramResult WhitenGlobally(std::vector<std::string> arguments) {
  // Goes in front of the caller's words; Whiten then puts the program before both.
  arguments.insert(arguments.begin(), {"--background", "global"});
  return Whiten(arguments);
}

std::string Sample(const std::string& name) {
  return kSamples + "/" + name;
}

// Expects page 0 of the output to be, byte for byte, the engine's result for the decoded input.
// This suits lossless outputs only; the JPEG test measures a mean difference instead.
void ExpectWhitenedFrom(const Page& input, const std::string& output, int strength) {
  const Page written = imageio::ReadPage(output, 0);
  // Comparing the description with an empty string makes a failure print where the pages first
  // differ.
  EXPECT_EQ(PageDifference(WhitenedByEngine(input, strength), written), "") << output;
  // No format gets a resolution that its input did not have.
  EXPECT_EQ(written.dpi, input.dpi) << output;
}

class SamplePages : public ::testing::TestWithParam<const char*> {};

// The strength is worked out in the test process and looked for in the command's report, and then
// the pixels are checked at that strength, so a wrong report and a wrong page fail separately.
TEST_P(SamplePages, MatchTheEngineAtTheProposedStrength) {
  ScratchFolder folder;
  const std::string input = Sample(GetParam());
  const std::string output = folder / "whitened.png";
  const Page page = imageio::ReadPage(input, 0);
  const int strength = ProposedStrength(page);

  const ProgramResult run = WhitenGlobally({input, "-o", output});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("global background, strength " + std::to_string(strength) + " (auto)"),
            std::string::npos)
      << run.out;
  ExpectWhitenedFrom(page, output, strength);
}

INSTANTIATE_TEST_SUITE_P(Bundled, SamplePages,
                         ::testing::Values("book-page-colour.jpg", "book-scan-gutter-grey.jpg",
                                           "page-uneven-light-grey.png", "newspaper-photo.png"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           // gtest allows only letters, digits and underscores in these names, so
                           // "book-page-colour.jpg" becomes "book_page_colour_jpg".
                           std::string name = param.param;
                           for (char& c : name) {
                             if (c == '-' || c == '.') c = '_';
                           }
                           return name;
                         });

// The default, --background auto, and --background local: each page gets
// what the local engine makes of it, its line says which curve, and the
// automatic strength is the paper map's.  Automatic mode keeps the global
// curve for the evenly lit colour page and evens out the light of the
// shaded ones.
TEST(Whitening, LocalAndAutomaticBackgroundMatchTheLocalEngine) {
  struct Case {
    const char* sample;
    std::vector<std::string> mode;  // no words: the default
    // Tells WhitenedLocally whether it may choose the global curve; it has to agree with `mode`,
    // where no words and "auto" both mean true.
    bool automatic;
    // Empty leaves the strength to the proposal and expects "(auto)" in the report.
    std::optional<int> strength;
    // Fixed by hand for each sample, so that a change in the map's choice shows up even when the
    // command and the reference change together.
    bool expectLocal;
  };
  const Case cases[] = {
      {"book-scan-gutter-grey.jpg", {}, true, std::nullopt, true},
      {"page-uneven-light-grey.png", {"--background", "auto"}, true, std::nullopt, true},
      {"book-page-colour.jpg", {}, true, std::nullopt, false},
      {"book-page-colour.jpg", {"--background", "local"}, false, std::nullopt, true},
      {"newspaper-photo.png", {"-b", "local"}, false, 45, true},
      {"page-uneven-light-grey.png", {"--background", "local"}, false, -30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sample) + (c.mode.empty() ? "" : " " + c.mode.back()));
    // A new folder for each case, so an output left by an earlier one cannot pass for this one's.
    ScratchFolder folder;
    const std::string input = Sample(c.sample);
    const std::string output = folder / "whitened.png";
    std::vector<std::string> arguments = c.mode;
    // The strength is a separate word after the option, so -30 also checks that a negative number
    // is not taken for an option.
    if (c.strength) arguments.insert(arguments.end(), {"--strength", std::to_string(*c.strength)});
    arguments.insert(arguments.end(), {input, "-o", output});
    const ProgramResult run = Whiten(arguments);
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    const Page page = imageio::ReadPage(input, 0);
    bool local = false;
    int strength = 0;
    const Page expected = WhitenedLocally(page, c.strength, c.automatic, local, strength);
    EXPECT_EQ(local, c.expectLocal);
    // The character after the number keeps a prefix from matching: a given 45 looks for "strength
    // 45,", which "strength 450," does not contain.
    const std::string line = std::string(local ? "local" : "global") + " background, strength " +
                             std::to_string(strength) + (c.strength ? "," : " (auto)");
    EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
    EXPECT_EQ(PageDifference(expected, imageio::ReadPage(output, 0)), "");
  }
}

// Where auto takes the local pass, its strength is the map's proposal,
// which does not follow the global detection (a photo pasted on a page or
// another scan resolution leaves it where it was); on an evenly lit page
// auto gives exactly what --background global gives, strength and pixels.
TEST(Whitening, AutoIsTheGlobalCurveOnEvenlyLitPagesAndTheMapsProposalInShade) {
  ScratchFolder folder;
  const Page gutter = imageio::ReadPage(Sample("book-scan-gutter-grey.jpg"), 0);
  bool local = false;
  int mapStrength = 0;
  // Called for its two output values; the whitened page itself is not needed here.
  WhitenedLocally(gutter, std::nullopt, true, local, mapStrength);
  // On a page that took the global curve, mapStrength would hold the global proposal and the
  // comparison below would mean nothing.
  ASSERT_TRUE(local);
  ProgramResult run = Whiten({Sample("book-scan-gutter-grey.jpg"), "-o", folder / "gutter.png"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("local background, strength " + std::to_string(mapStrength) + " (auto)"),
            std::string::npos)
      << run.out;
  // If both proposals were equal, the check above could not tell which of them the command had
  // used.
  EXPECT_NE(mapStrength, ProposedStrength(gutter)) << "the two proposals happen to agree";

  const std::string even = Sample("book-page-colour.jpg");
  run = Whiten({even, "-o", folder / "auto.png"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const ProgramResult global =
      Whiten({"--background", "global", even, "-o", folder / "global.png"});
  ASSERT_EQ(global.exitStatus, 0) << global.err;
  const std::string line = "global background, strength " +
                           std::to_string(ProposedStrength(imageio::ReadPage(even, 0))) + " (auto)";
  // Both runs must report the same line, so auto is seen to name the global curve and not merely
  // to produce equal pixels.
  EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
  EXPECT_NE(global.out.find(line), std::string::npos) << global.out;
  EXPECT_EQ(PageDifference(imageio::ReadPage(folder / "global.png", 0),
                           imageio::ReadPage(folder / "auto.png", 0)),
            "");
}

// Status 2 is what these tests expect for a command line that cannot be carried out, as against 1
// for a page that is refused.
TEST(Whitening, AnUnknownBackgroundIsAUsageError) {
  ScratchFolder folder;
  const ProgramResult run =
      Whiten({"--background", "adaptive", Sample("newspaper-photo.png"), "-o", folder / "out.png"});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_NE(run.err.find("--background takes global, local or auto, not \"adaptive\""),
            std::string::npos)
      << run.err;
  // The empty folder shows that the command stopped before creating an output.
  EXPECT_EQ(FolderEntries(folder.path()), std::vector<std::string>{});
}

class GivenStrength : public ::testing::TestWithParam<int> {};

// Runs on a shaded sample with the global curve forced, so the reference is WhitenedByEngine at
// exactly the given strength.
TEST_P(GivenStrength, IsUsedInsteadOfTheProposal) {
  ScratchFolder folder;
  const std::string input = Sample("book-scan-gutter-grey.jpg");
  const std::string output = folder / "whitened.tif";
  const ProgramResult run =
      WhitenGlobally({"--strength", std::to_string(GetParam()), input, "-o", output});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // The comma ends the number: for the parameter 1, "strength 1," is not found in "strength 100,".
  // It also rules out the "(auto)" form of the line.
  EXPECT_NE(run.out.find("strength " + std::to_string(GetParam()) + ","), std::string::npos)
      << run.out;
  ExpectWhitenedFrom(imageio::ReadPage(input, 0), output, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Range, GivenStrength, ::testing::Values(100, 45, 1, -20),
                         [](const ::testing::TestParamInfo<int>& param) {
                           // A minus sign is not allowed in a test name, so -20 becomes "minus20"
                           // while 45 stays "45".
                           return (param.param < 0 ? "minus" : "") +
                                  std::to_string(std::abs(param.param));
                         });

TEST(Whitening, JpegInGivesJpegOut) {
  ScratchFolder folder;
  const std::string input = Sample("book-page-colour.jpg");
  const std::string output = folder / "whitened.jpg";
  const ProgramResult run = WhitenGlobally({input, "-o", output});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // Checks the file that was written, not its name; a PNG under a .jpg name would still decode and
  // pass the later comparisons.
  ASSERT_EQ(imageio::DetectFileFormat(output), imageio::FileFormat::Jpeg);
  const Page page = imageio::ReadPage(input, 0);
  const Page written = imageio::ReadPage(output, 0);
  // Height is not asserted, but a different one changes the pixel count, for which
  // MeanAbsoluteDifference returns 1e9, and the upper bound below fails.
  ASSERT_EQ(written.width, page.width);
  ASSERT_EQ(written.format, page.format);
  const Page expected = WhitenedByEngine(page, ProposedStrength(page));
  // Lossy, but far nearer to the whitened page than to the original.
  EXPECT_LT(MeanAbsoluteDifference(expected, written), 1.5);
  // Guards against an output that is merely the input encoded again, which would lie close to
  // `page`.
  EXPECT_GT(MeanAbsoluteDifference(page, written), 5.0);
}

// Joins three samples into one document and expects each page to get its own proposed strength,
// not one shared by the file.
TEST(Whitening, EveryPageOfATiffIsWhitenedIntoATiff) {
  ScratchFolder folder;
  std::vector<Page> pages = {imageio::ReadPage(Sample("book-scan-gutter-grey.jpg"), 0),
                             imageio::ReadPage(Sample("newspaper-photo.png"), 0),
                             imageio::ReadPage(Sample("page-uneven-light-grey.png"), 0)};
  // Set here whatever the sample says, so the resolution check in the loop has a known value, 400,
  // to find on the last page.
  pages[2].dpi = 400;
  const std::string input = folder / "document.tif";
  const std::string output = folder / "whitened.tif";
  imageio::WritePages(input, pages, imageio::FileFormat::Tiff);

  const ProgramResult run = WhitenGlobally({input, "-o", output});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("page 3/3"), std::string::npos) << run.out;
  ASSERT_EQ(imageio::CountPages(output), 3);
  // Page indices start at 0 in the image layer, while the command's report and the failure
  // messages count from 1.
  for (int i = 0; i < 3; ++i) {
    const Page& page = pages[static_cast<std::size_t>(i)];
    const Page written = imageio::ReadPage(output, i);
    EXPECT_EQ(PageDifference(WhitenedByEngine(page, ProposedStrength(page)), written), "")
        << "page " << i + 1;
    EXPECT_EQ(written.dpi, page.dpi) << "page " << i + 1;
  }
}

// A folder of PNG, JPEG, TIFF and PNM pages, written out as TIFF.
TEST(Whitening, FolderOfEveryInputFormat) {
  ScratchFolder folder;
  const std::string in = folder / "in";
  const std::string out = folder / "out";
  // Only the input folder is made; the command has to create `out` itself.
  ASSERT_TRUE(std::filesystem::create_directory(in));
  const Page grey = imageio::ReadPage(Sample("page-uneven-light-grey.png"), 0);
  const Page colour = imageio::ReadPage(Sample("newspaper-photo.png"), 0);
  imageio::WritePages(in + "/a-page.png", {colour}, imageio::FileFormat::Png);
  // Copied byte for byte, because encoding a decoded JPEG again would change its pixels.
  WriteFile(in + "/b-scan.jpg", ReadFile(Sample("book-scan-gutter-grey.jpg")));
  imageio::WritePages(in + "/c-doc.tif", {grey}, imageio::FileFormat::Tiff);
  imageio::WritePages(in + "/d-plain.pgm", {grey}, imageio::FileFormat::Pnm);
  // Must be passed over without failing the run: the status has to be 0 and the output list has no
  // entry for it.
  WriteFile(in + "/notes.txt", "not a page, and not named like one\n");

  const ProgramResult run = WhitenGlobally({in, "--out-dir", out, "--format", "tiff"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // The exact list shows the new extension on each page and that no other file is left in the
  // output folder.
  EXPECT_EQ(FolderEntries(out),
            (std::vector<std::string>{"a-page.tif", "b-scan.tif", "c-doc.tif", "d-plain.tif"}));
  for (const char* name : {"a-page.png", "b-scan.jpg", "c-doc.tif", "d-plain.pgm"}) {
    // The reference is decoded from the input file instead of reusing `grey` or `colour`, so
    // anything a format does not store, such as a resolution, is missing on both sides.
    const Page page = imageio::ReadPage(in + "/" + name, 0);
    std::string stem = name;
    // Cuts at the first dot: "d-plain.pgm" gives "d-plain", whose output is "d-plain.tif".
    stem = stem.substr(0, stem.find('.'));
    SCOPED_TRACE(name);
    ExpectWhitenedFrom(page, out + "/" + stem + ".tif", ProposedStrength(page));
  }
}

// First the refusal, then the replacement, on the same file; the second half relies on the first
// having left it untouched.
TEST(Whitening, ReplacingAnInputTakesInPlace) {
  ScratchFolder folder;
  const std::string page = folder / "page.png";
  WriteFile(page, ReadFile(Sample("page-uneven-light-grey.png")));
  const std::string original = ReadFile(page);

  // Sending the output to the input's own folder makes both names the same, page.png.
  const ProgramResult refused = Whiten({page, "--out-dir", folder.path()});
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_NE(refused.err.find("--in-place"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFile(page), original);

  // Decoded before the next run, which overwrites the only copy in the folder.
  const Page before = imageio::ReadPage(page, 0);
  const ProgramResult replaced = WhitenGlobally({"--in-place", page});
  ASSERT_EQ(replaced.exitStatus, 0) << replaced.err;
  ExpectWhitenedFrom(before, page, ProposedStrength(before));
  // The replaced page must be the sole entry, so a temporary file left beside it fails the test.
  EXPECT_EQ(FolderEntries(folder.path()), std::vector<std::string>{"page.png"});
}

TEST(Whitening, PagesAboveThePixelLimitAreRefused) {
  ScratchFolder folder;
  const std::string output = folder / "whitened.jpg";
  const ProgramResult run =
      Whiten({"--pixel-limit", "1", Sample("book-page-colour.jpg"), "-o", output});
  // Status 1 and not 2: the command line is valid, and it is the page that is refused.
  EXPECT_EQ(run.exitStatus, 1);
  // The message has to name the file as well as the limit's unit, so that a user with many inputs
  // can tell which page was too large.
  EXPECT_NE(run.err.find("book-page-colour.jpg"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("megapixels"), std::string::npos) << run.err;
  // A refused page must not leave an empty or partial output behind.
  EXPECT_FALSE(FileExists(output));
}

}  // namespace
}  // namespace e2e
}  // namespace nuv
