// bkgremoval end to end: what it writes must be exactly what the engine
// makes of the decoded input with the strength the detection proposes, for
// every kind of input, page by page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ImageIO.h"
#include "TestSupport.h"

namespace nuv {
namespace e2e {
namespace {

using imageio::Page;

const std::string kProgram = NUV_BKGREMOVAL_PROGRAM;
const std::string kSamples = NUV_SAMPLES_DIR;

ProgramResult Whiten(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), kProgram);
  return RunProgram(arguments);
}

std::string Sample(const std::string& name) {
  return kSamples + "/" + name;
}

void ExpectWhitenedFrom(const Page& input, const std::string& output, int strength) {
  const Page written = imageio::ReadPage(output, 0);
  EXPECT_EQ(PageDifference(WhitenedByEngine(input, strength), written), "") << output;
  // No format gets a resolution that its input did not have.
  EXPECT_EQ(written.dpi, input.dpi) << output;
}

class SamplePages : public ::testing::TestWithParam<const char*> {};

TEST_P(SamplePages, MatchTheEngineAtTheProposedStrength) {
  ScratchFolder folder;
  const std::string input = Sample(GetParam());
  const std::string output = folder / "whitened.png";
  const Page page = imageio::ReadPage(input, 0);
  const int strength = ProposedStrength(page);

  const ProgramResult run = Whiten({input, "-o", output});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("strength " + std::to_string(strength) + " (auto)"), std::string::npos)
      << run.out;
  ExpectWhitenedFrom(page, output, strength);
}

INSTANTIATE_TEST_SUITE_P(Bundled, SamplePages,
                         ::testing::Values("book-page-colour.jpg", "book-scan-gutter-grey.jpg",
                                           "page-uneven-light-grey.png", "newspaper-photo.png"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           std::string name = param.param;
                           for (char& c : name) {
                             if (c == '-' || c == '.') c = '_';
                           }
                           return name;
                         });

class GivenStrength : public ::testing::TestWithParam<int> {};

TEST_P(GivenStrength, IsUsedInsteadOfTheProposal) {
  ScratchFolder folder;
  const std::string input = Sample("book-scan-gutter-grey.jpg");
  const std::string output = folder / "whitened.tif";
  const ProgramResult run = Whiten({"--strength", std::to_string(GetParam()), input, "-o", output});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("strength " + std::to_string(GetParam()) + ","), std::string::npos)
      << run.out;
  ExpectWhitenedFrom(imageio::ReadPage(input, 0), output, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Range, GivenStrength, ::testing::Values(100, 45, 1, -20),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return (param.param < 0 ? "minus" : "") +
                                  std::to_string(std::abs(param.param));
                         });

TEST(Whitening, JpegInGivesJpegOut) {
  ScratchFolder folder;
  const std::string input = Sample("book-page-colour.jpg");
  const std::string output = folder / "whitened.jpg";
  const ProgramResult run = Whiten({input, "-o", output});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  ASSERT_EQ(imageio::DetectFileFormat(output), imageio::FileFormat::Jpeg);
  const Page page = imageio::ReadPage(input, 0);
  const Page written = imageio::ReadPage(output, 0);
  ASSERT_EQ(written.width, page.width);
  ASSERT_EQ(written.format, page.format);
  const Page expected = WhitenedByEngine(page, ProposedStrength(page));
  // Lossy, but far nearer to the whitened page than to the original.
  EXPECT_LT(MeanAbsoluteDifference(expected, written), 1.5);
  EXPECT_GT(MeanAbsoluteDifference(page, written), 5.0);
}

TEST(Whitening, EveryPageOfATiffIsWhitenedIntoATiff) {
  ScratchFolder folder;
  std::vector<Page> pages = {imageio::ReadPage(Sample("book-scan-gutter-grey.jpg"), 0),
                             imageio::ReadPage(Sample("newspaper-photo.png"), 0),
                             imageio::ReadPage(Sample("page-uneven-light-grey.png"), 0)};
  pages[2].dpi = 400;
  const std::string input = folder / "document.tif";
  const std::string output = folder / "whitened.tif";
  imageio::WritePages(input, pages, imageio::FileFormat::Tiff);

  const ProgramResult run = Whiten({input, "-o", output});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("page 3/3"), std::string::npos) << run.out;
  ASSERT_EQ(imageio::CountPages(output), 3);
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
  ASSERT_TRUE(std::filesystem::create_directory(in));
  const Page grey = imageio::ReadPage(Sample("page-uneven-light-grey.png"), 0);
  const Page colour = imageio::ReadPage(Sample("newspaper-photo.png"), 0);
  imageio::WritePages(in + "/a-page.png", {colour}, imageio::FileFormat::Png);
  WriteFile(in + "/b-scan.jpg", ReadFile(Sample("book-scan-gutter-grey.jpg")));
  imageio::WritePages(in + "/c-doc.tif", {grey}, imageio::FileFormat::Tiff);
  imageio::WritePages(in + "/d-plain.pgm", {grey}, imageio::FileFormat::Pnm);
  WriteFile(in + "/notes.txt", "not a page, and not named like one\n");

  const ProgramResult run = Whiten({in, "--out-dir", out, "--format", "tiff"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(FolderEntries(out),
            (std::vector<std::string>{"a-page.tif", "b-scan.tif", "c-doc.tif", "d-plain.tif"}));
  for (const char* name : {"a-page.png", "b-scan.jpg", "c-doc.tif", "d-plain.pgm"}) {
    const Page page = imageio::ReadPage(in + "/" + name, 0);
    std::string stem = name;
    stem = stem.substr(0, stem.find('.'));
    SCOPED_TRACE(name);
    ExpectWhitenedFrom(page, out + "/" + stem + ".tif", ProposedStrength(page));
  }
}

TEST(Whitening, ReplacingAnInputTakesInPlace) {
  ScratchFolder folder;
  const std::string page = folder / "page.png";
  WriteFile(page, ReadFile(Sample("page-uneven-light-grey.png")));
  const std::string original = ReadFile(page);

  const ProgramResult refused = Whiten({page, "--out-dir", folder.path()});
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_NE(refused.err.find("--in-place"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFile(page), original);

  const Page before = imageio::ReadPage(page, 0);
  const ProgramResult replaced = Whiten({"--in-place", page});
  ASSERT_EQ(replaced.exitStatus, 0) << replaced.err;
  ExpectWhitenedFrom(before, page, ProposedStrength(before));
  EXPECT_EQ(FolderEntries(folder.path()), std::vector<std::string>{"page.png"});
}

TEST(Whitening, PagesAboveThePixelLimitAreRefused) {
  ScratchFolder folder;
  const std::string output = folder / "whitened.jpg";
  const ProgramResult run =
      Whiten({"--pixel-limit", "1", Sample("book-page-colour.jpg"), "-o", output});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("book-page-colour.jpg"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("megapixels"), std::string::npos) << run.err;
  EXPECT_FALSE(FileExists(output));
}

}  // namespace
}  // namespace e2e
}  // namespace nuv
