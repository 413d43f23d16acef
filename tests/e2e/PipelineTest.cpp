// A batch with its pages decoded ahead and encoded behind on helper threads
// must be indistinguishable from the same batch done one page at a time
// (--jobs 1, the same driver with its steps inline): the same files byte
// for byte, the same lines in the same order, the same failures; and
// Ctrl-C leaves only complete outputs either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ImageIO.h"
#include "TestSupport.h"

namespace nuv {
namespace e2e {
namespace {

constexpr std::chrono::seconds kPatience(120);

// Paper a little grey and uneven, with dark strokes: whitening turns most
// of it white.
Page PaperPage(std::uint32_t width, std::uint32_t height, PixelFormat format, unsigned seed) {
  Page page = imageio::MakePage(width, height, format, 300);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < page.rowBytes(); ++i) {
      const bool stroke = (i / 7 + y / 3 + seed) % 29 == 0;
      page.row(y)[i] = static_cast<std::uint8_t>(stroke ? 30 + (i + seed) % 40
                                                        : 200 + (i * 13 + y * 7 + seed) % 27);
    }
  }
  return page;
}

// A page that no filter predicts well, so that it is slow to encode.
Page BusyPage(std::uint32_t width, std::uint32_t height) {
  Page page = imageio::MakePage(width, height, PixelFormat::Rgb24, 150);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : page.pixels) {
    state = state * 1103515245U + 12345U;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return page;
}

// The text with every "<number> s" (the timings, which differ from run to
// run) replaced by "T s"; everything else must not differ.
std::string WithoutTimings(const std::string& text) {
  std::string result;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[end])) != 0 || text[end] == '.')) {
      ++end;
    }
    const bool timing =
        end > at && text.compare(end, 2, " s") == 0 && (at == 0 || text[at - 1] == ' ');
    if (timing) {
      result += "T";
      at = end;
    } else {
      result += text[at++];
    }
  }
  return result;
}

ProgramResult Whiten(const std::string& jobs, const std::string& in, const std::string& out,
                     std::vector<std::string> extra = {}) {
  std::vector<std::string> command = {kWhitener, "--jobs", jobs, in, "--out-dir", out};
  command.insert(command.end(), extra.begin(), extra.end());
  return RunProgram(command);
}

void ExpectSameOutputs(const std::string& expected, const std::string& actual) {
  const std::vector<std::string> names = FolderEntries(expected);
  ASSERT_EQ(FolderEntries(actual), names);
  for (const std::string& name : names) {
    EXPECT_TRUE(ReadFile(expected + "/" + name) == ReadFile(actual + "/" + name))
        << name << " differs";
  }
}

// Every kind of input the command meets, with a broken file in the middle.
class MixedBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::create_directory(m_in));
    const Page grey = imageio::ReadPage(kSamples + "/page-uneven-light-grey.png", 0);
    const Page photo = imageio::ReadPage(kSamples + "/newspaper-photo.png", 0);
    WriteFile(m_in + "/a-grey.png", ReadFile(kSamples + "/page-uneven-light-grey.png"));
    WriteFile(m_in + "/b-photo.png", ReadFile(kSamples + "/newspaper-photo.png"));
    WriteFile(m_in + "/c-colour.jpg", ReadFile(kSamples + "/book-page-colour.jpg"));
    const std::string whole = ReadFile(kSamples + "/newspaper-photo.png");
    WriteFile(m_in + "/d-broken.png", whole.substr(0, whole.size() / 2));
    imageio::WritePages(m_in + "/e-document.tif",
                        {PaperPage(900, 1200, PixelFormat::Grey8, 1), photo,
                         PaperPage(700, 500, PixelFormat::Rgb24, 2)},
                        FileFormat::Tiff);
    WriteFile(m_in + "/f-scan.jpg", ReadFile(kSamples + "/book-scan-gutter-grey.jpg"));
    imageio::WritePages(m_in + "/g-plain.pgm", {grey}, FileFormat::Pnm);
    imageio::WritePages(m_in + "/h-paper.png", {PaperPage(1240, 1754, PixelFormat::Grey8, 3)},
                        FileFormat::Png);
  }

  ScratchFolder m_folder;
  const std::string m_in = m_folder / "in";
};

TEST_F(MixedBatch, GivesTheSameFilesLinesAndFailuresAsOnePageAtATime) {
  const ProgramResult single = Whiten("1", m_in, m_folder / "single");
  ASSERT_EQ(single.exitStatus, 1) << single.err;
  ASSERT_NE(single.err.find("d-broken.png: corrupt or truncated PNG"), std::string::npos)
      << single.err;
  for (const char* jobs : {"2", "4", "9"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const std::string out = m_folder / (std::string("jobs-") + jobs);
    const ProgramResult pipelined = Whiten(jobs, m_in, out);
    EXPECT_EQ(pipelined.exitStatus, single.exitStatus);
    EXPECT_EQ(WithoutTimings(pipelined.out), WithoutTimings(single.out));
    EXPECT_EQ(pipelined.err, single.err);
    ExpectSameOutputs(m_folder / "single", out);
  }
}

TEST_F(MixedBatch, WriteSettingsChangeOnlyTheFilesNotThePixels) {
  const ProgramResult plain = Whiten("3", m_in, m_folder / "plain", {"--format", "png"});
  const ProgramResult fast =
      Whiten("3", m_in, m_folder / "fast", {"--format", "png", "--png-level", "1"});
  ASSERT_EQ(plain.exitStatus, 1) << plain.err;
  ASSERT_EQ(fast.exitStatus, 1) << fast.err;
  const std::vector<std::string> names = FolderEntries(m_folder / "plain");
  ASSERT_EQ(FolderEntries(m_folder / "fast"), names);
  for (const std::string& name : names) {
    const std::string a = m_folder / ("plain/" + name);
    const std::string b = m_folder / ("fast/" + name);
    ASSERT_EQ(imageio::CountPages(a), imageio::CountPages(b));
    for (int page = 0; page < imageio::CountPages(a); ++page) {
      EXPECT_EQ(PageDifference(imageio::ReadPage(a, page), imageio::ReadPage(b, page)), "")
          << name << " page " << page + 1;
    }
  }
}

// The first page is much slower to encode than the small ones behind it,
// so their writers finish first; the lines must still follow the inputs.
TEST(Pipeline, LinesFollowTheInputsWhateverFinishesFirst) {
  ScratchFolder folder;
  const std::string in = folder / "in";
  ASSERT_TRUE(std::filesystem::create_directory(in));
  imageio::WritePages(in + "/00-busy.png", {BusyPage(1500, 1500)}, FileFormat::Png);
  std::vector<std::string> names = {"00-busy.png"};
  for (unsigned i = 1; i <= 6; ++i) {
    const std::string name = "0" + std::to_string(i) + "-small.pgm";
    imageio::WritePages(in + "/" + name, {PaperPage(120, 90, PixelFormat::Grey8, i)},
                        FileFormat::Pnm);
    names.push_back(name);
  }
  const ProgramResult run = Whiten("5", in, folder / "out", {"--strength", "40"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  std::string::size_type previous = 0;
  for (const std::string& name : names) {
    const auto at = run.out.find(in + "/" + name + " page 1/1");
    ASSERT_NE(at, std::string::npos) << name << " missing in\n" << run.out;
    EXPECT_GE(at, previous) << name << " out of order in\n" << run.out;
    previous = at;
  }
  EXPECT_NE(run.out.find("7 pages of 7 files whitened"), std::string::npos) << run.out;
}

// Pages decoded ahead and encoded behind are resident at once: with --jobs
// N at most N + 1, however far the readers could run ahead of slower
// writers (JPEG pages of paper take longer to encode than to decode).  The
// peak beyond that of one page alone may hold N more pages, and one page's
// worth of codec working sets and allocator slack besides.
TEST(Pipeline, HoldsAtMostOnePageMoreThanItsJobs) {
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer's own bookkeeping moves the peak";
  ScratchFolder folder;
  const std::string in = folder / "in";
  ASSERT_TRUE(std::filesystem::create_directory(in));
  const std::uint32_t width = 2480;
  const std::uint32_t height = 3508;
  const long pageKiB = static_cast<long>(width) * height * 3 / 1024;
  imageio::WritePages(in + "/00.jpg", {PaperPage(width, height, PixelFormat::Rgb24, 4)},
                      FileFormat::Jpeg);
  const std::string page = ReadFile(in + "/00.jpg");
  const ProgramResult alone = Whiten("1", in, folder / "alone");
  ASSERT_EQ(alone.exitStatus, 0) << alone.err;
  for (int i = 1; i < 16; ++i) {
    WriteFile(in + "/" + (i < 10 ? "0" : "") + std::to_string(i) + ".jpg", page);
  }
  const int jobs = 6;
  const ProgramResult batch = Whiten(std::to_string(jobs), in, folder / "batch");
  ASSERT_EQ(batch.exitStatus, 0) << batch.err;
  EXPECT_LE(batch.peakKiB - alone.peakKiB, (jobs + 1) * pageKiB)
      << "peak " << batch.peakKiB << " KiB against " << alone.peakKiB << " KiB for one page of "
      << pageKiB << " KiB";
}

// A pixel budget holds pages back: no more pages in memory at once than
// their pixels fit in it, a page larger than all of it alone, and the same
// outputs as one page at a time.  The budget is forced from outside (by
// default it is half of the memory available), and the command says what
// it held, as its own account counted it.
TEST(Pipeline, APixelBudgetHoldsPagesBackAndAPageBeyondItRunsAlone) {
  ScratchFolder folder;
  const std::string in = folder / "in";
  ASSERT_TRUE(std::filesystem::create_directory(in));
  constexpr std::uint32_t kWidth = 400;
  constexpr std::uint32_t kHeight = 300;
  constexpr std::uint64_t kPageBytes = std::uint64_t{kWidth} * kHeight * 3;
  for (unsigned i = 0; i < 10; ++i) {
    imageio::WritePages(in + "/p" + std::to_string(i) + ".ppm",
                        {PaperPage(kWidth, kHeight, PixelFormat::Rgb24, i)}, FileFormat::Pnm);
  }
  const ProgramResult alone = Whiten("1", in, folder / "alone", {"--strength", "40"});
  ASSERT_EQ(alone.exitStatus, 0) << alone.err;
  for (const BudgetCase& c : BudgetCases(kPageBytes)) {
    SCOPED_TRACE(c.what);
    const std::string out = folder / ("out-" + std::to_string(c.budget));
    ExpectHeldWithin(
        RunWithPixelBudget(c.budget, {"--jobs", "8", in, "--out-dir", out, "--strength", "40"}), c,
        kPageBytes);
    ExpectSameOutputs(folder / "alone", out);
  }
}

// Ctrl-C, one page at a time and pipelined.
class CtrlC : public ::testing::TestWithParam<const char*> {};

// SIGINT while the third of many pages is being whitened.
TEST_P(CtrlC, LeavesOnlyCompleteOutputsAndNoTemporaryFiles) {
  ScratchFolder folder;
  const std::string in = folder / "in";
  const std::string out = folder / "out";
  ASSERT_TRUE(std::filesystem::create_directory(in));
  constexpr int kPages = 14;
  std::vector<Page> pages;
  for (int i = 0; i < kPages; ++i) {
    pages.push_back(PaperPage(1000, 1400, PixelFormat::Grey8, static_cast<unsigned>(i)));
    char name[32];
    std::snprintf(name, sizeof name, "p%02d.pgm", i);
    imageio::WritePages(in + "/" + name, {pages.back()}, FileFormat::Pnm);
  }
  RunningProgram run({kWhitener, "--jobs", GetParam(), "--background", "global", "--strength", "40",
                      "--progress", "lines", in, "--out-dir", out, "--format", "png"});
  ASSERT_TRUE(run.WaitForText(true, "p02.pgm page 1/1: 0%", kPatience));
  run.Signal(SIGINT);
  const ProgramResult result = run.Finish(kPatience);
  EXPECT_EQ(result.exitStatus, 130) << result.err;
  EXPECT_NE(result.err.find("interrupted; "), std::string::npos) << result.err;

  const std::vector<std::string> written = FolderEntries(out);
  EXPECT_LT(written.size(), static_cast<std::size_t>(kPages));
  for (const std::string& name : written) {
    ASSERT_EQ(name.rfind(".nuv-partial-", 0), std::string::npos) << "temporary file " << name;
    const int index = std::stoi(name.substr(1, 2));
    EXPECT_EQ(PageDifference(WhitenedByEngine(pages[static_cast<std::size_t>(index)], 40),
                             imageio::ReadPage(out + "/" + name, 0)),
              "")
        << name;
  }
  // A page's line is printed once its file is complete.
  for (int i = 0; i < kPages; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%02d", i);
    if (result.out.find(std::string(name) + ".pgm page 1/1") == std::string::npos) continue;
    EXPECT_TRUE(FileExists(out + "/" + name + ".png")) << name;
  }
}

// Pages 1 and 2 are already in the output's temporary file when SIGINT
// comes at page 3: the file must be dropped, not left or half-committed.
TEST_P(CtrlC, InAMultiPageTiffLeavesNothing) {
  ScratchFolder folder;
  std::vector<Page> pages;
  for (unsigned i = 0; i < 12; ++i) pages.push_back(PaperPage(1000, 1400, PixelFormat::Grey8, i));
  imageio::WritePages(folder / "document.tif", pages, FileFormat::Tiff);
  const std::string out = folder / "out";
  RunningProgram run({kWhitener, "--jobs", GetParam(), "--background", "global", "--strength", "40",
                      "--progress", "lines", folder / "document.tif", "--out-dir", out});
  ASSERT_TRUE(run.WaitForText(true, "document.tif page 3/12: 0%", kPatience));
  run.Signal(SIGINT);
  const ProgramResult result = run.Finish(kPatience);
  EXPECT_EQ(result.exitStatus, 130) << result.err;
  EXPECT_NE(result.err.find("interrupted; " + out + "/document.tif was not written"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(FolderEntries(out), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Jobs, CtrlC, ::testing::Values("1", "4"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string("jobs_") + param.param;
                         });

}  // namespace
}  // namespace e2e
}  // namespace nuv
