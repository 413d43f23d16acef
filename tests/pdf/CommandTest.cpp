// bkgremoval on PDF files: a document in, a document out with its text
// layer, metadata and images' kinds kept and each page's line saying what
// was whitened and what was left and why; --in-place, folders with PDFs
// in them, page images out with --format, bad, locked and damaged files
// named among good ones, and Ctrl-C leaving nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>

#include <cmath>
#include <csignal>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfTools.h"
#include "TestSupport.h"

namespace nuv {
namespace pdftest {
namespace {

using imageio::PixelFormat;

const std::string kWhitener = NUV_BKGREMOVAL_PROGRAM;
constexpr std::chrono::seconds kPatience(120);

// A scanned document: a colour page, a grey page and a 1-bit page, with a
// title and a text layer; made once for the suite.
class PdfCommand : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_folder = std::make_unique<e2e::ScratchFolder>();
    const e2e::ScratchFolder& f = *s_folder;
    WriteJpeg(f / "colour.jpg", ScanLikePage(480, 640, PixelFormat::Rgb24), 70, 2, 2);
    WriteJpeg(f / "grey.jpg", ScanLikePage(480, 640, PixelFormat::Grey8), 80, 1, 1);
    imageio::WritePages(f / "page.png", {ScanLikePage(480, 640, PixelFormat::Grey8)},
                        imageio::FileFormat::Png);
    Tool({"/usr/bin/convert", f / "page.png", "-monochrome", "-compress", "Group4",
          f / "bilevel.tif"});
    Tool({"/usr/bin/img2pdf", "--title", "A scanned letter", "--imgsize", "120dpi",
          f / "colour.jpg", f / "grey.jpg", f / "bilevel.tif", "-o", f / "images.pdf"});
    AddTextLayer(f / "images.pdf", f / "scan.pdf", {"Dear reader", "Yours truly", "Enclosure"});
  }
  static void TearDownTestSuite() { s_folder.reset(); }
  static std::string Scan() { return *s_folder / "scan.pdf"; }

  static std::unique_ptr<e2e::ScratchFolder> s_folder;
};

std::unique_ptr<e2e::ScratchFolder> PdfCommand::s_folder;

// The strength a page line reports.
int StrengthOnLine(const std::string& out, int page) {
  const std::regex line("page " + std::to_string(page) +
                        "/\\d+: 1 image whitened \\(\\d+x\\d+ "
                        "(grey|rgb), (global|local) background, strength (\\d+)");
  std::smatch match;
  if (!std::regex_search(out, match, line)) return -1;
  return std::stoi(match[3]);
}

TEST_F(PdfCommand, WhitensTheImagesAndKeepsTheRestOfTheDocument) {
  e2e::ScratchFolder out;
  // The global curve, whose result the engine gives for the reported strength.
  const e2e::ProgramResult run =
      e2e::RunProgram({kWhitener, "--background", "global", Scan(), "-o", out / "clean.pdf"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("page 3/3: 1 image left (1-bit)"), std::string::npos) << run.out;
  EXPECT_TRUE(
      std::regex_search(run.out, std::regex("scan.pdf: [0-9.]+ MB before, [0-9.]+ MB after")))
      << run.out;
  ExpectEverythingButThePixelsKept(Scan(), out / "clean.pdf");
  EXPECT_NE(Tool({"/usr/bin/pdfinfo", out / "clean.pdf"}).find("A scanned letter"),
            std::string::npos);

  const std::vector<imageio::Page> before = ExtractedImages(Scan(), out.path());
  ASSERT_EQ(before.size(), 3u);
  for (int page = 1; page <= 2; ++page) {
    const int strength = StrengthOnLine(run.out, page);
    ASSERT_GT(strength, 0) << run.out;
    const imageio::Page expected =
        e2e::WhitenedByEngine(before[static_cast<std::size_t>(page - 1)], strength);
    EXPECT_LT(RenderedDifference(out / "clean.pdf", page, expected, 120, out.path()), 2.5)
        << "page " << page;
  }
  const std::vector<imageio::Page> after = ExtractedImages(out / "clean.pdf", out.path());
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(e2e::PageDifference(before[2], after[2]), "");
}

// "NAME: 1.23 MB before, 0.98 MB after": the two figures, in bytes / 1e4.
std::vector<long> SizesOnLine(const std::string& text) {
  std::smatch match;
  if (!std::regex_search(
          text, match,
          std::regex(": ([0-9]+)\\.([0-9]{2}) MB before, ([0-9]+)\\.([0-9]{2}) MB after"))) {
    return {};
  }
  return {std::stol(match[1]) * 100 + std::stol(match[2]),
          std::stol(match[3]) * 100 + std::stol(match[4])};
}

long InHundredthsOfMegabytes(std::size_t bytes) {
  return std::lround(static_cast<double>(bytes) / 1e4);
}

TEST_F(PdfCommand, SizesBeforeAndAfterAreThoseOfTheFilesAlsoThroughAPipe) {
  e2e::ScratchFolder out;
  const std::size_t input = e2e::ReadFile(Scan()).size();
  const e2e::ProgramResult file = e2e::RunProgram({kWhitener, Scan(), "-o", out / "clean.pdf"});
  ASSERT_EQ(file.exitStatus, 0) << file.err;
  EXPECT_EQ(SizesOnLine(file.out),
            (std::vector<long>{InHundredthsOfMegabytes(input),
                               InHundredthsOfMegabytes(e2e::ReadFile(out / "clean.pdf").size())}))
      << file.out;
  // Standard output as the output: the lines go to standard error.
  const e2e::ProgramResult piped = e2e::RunProgram({kWhitener, Scan(), "-o", "/dev/stdout"});
  ASSERT_EQ(piped.exitStatus, 0) << piped.err;
  EXPECT_EQ(piped.out.rfind("%PDF-", 0), 0u);
  EXPECT_EQ(SizesOnLine(piped.err), (std::vector<long>{InHundredthsOfMegabytes(input),
                                                       InHundredthsOfMegabytes(piped.out.size())}))
      << piped.err;
  // In place: "before" is the file as it was.
  e2e::WriteFile(out / "again.pdf", e2e::ReadFile(Scan()));
  const e2e::ProgramResult inPlace = e2e::RunProgram({kWhitener, "--in-place", out / "again.pdf"});
  ASSERT_EQ(inPlace.exitStatus, 0) << inPlace.err;
  EXPECT_EQ(SizesOnLine(inPlace.out),
            (std::vector<long>{InHundredthsOfMegabytes(input),
                               InHundredthsOfMegabytes(e2e::ReadFile(out / "again.pdf").size())}))
      << inPlace.out;
}

TEST_F(PdfCommand, InPlaceAndInFoldersAmongImageFiles) {
  e2e::ScratchFolder work;
  ASSERT_EQ(mkdir((work / "in").c_str(), 0755), 0);
  e2e::WriteFile(work / "in/letter.pdf", e2e::ReadFile(Scan()));
  e2e::WriteFile(work / "in/OTHER.PDF", e2e::ReadFile(Scan()));
  e2e::WriteFile(work / "in/page.jpg", e2e::ReadFile(*s_folder / "grey.jpg"));
  e2e::WriteFile(work / "in/notes.txt", "not a page\n");
  const e2e::ProgramResult folder =
      e2e::RunProgram({kWhitener, "-q", work / "in", "--out-dir", work / "out"});
  ASSERT_EQ(folder.exitStatus, 0) << folder.err;
  EXPECT_EQ(e2e::FolderEntries(work / "out"),
            (std::vector<std::string>{"OTHER.PDF", "letter.pdf", "page.jpg"}));
  ExpectEverythingButThePixelsKept(Scan(), work / "out/letter.pdf");

  ASSERT_EQ(chmod((work / "in/letter.pdf").c_str(), 0600), 0);
  const e2e::ProgramResult inPlace =
      e2e::RunProgram({kWhitener, "-q", "--in-place", work / "in/letter.pdf"});
  ASSERT_EQ(inPlace.exitStatus, 0) << inPlace.err;
  // The same whitening as into the other folder (the files differ in their
  // second /ID only).
  ExpectEverythingButThePixelsKept(Scan(), work / "in/letter.pdf");
  const std::vector<imageio::Page> inPlaceImages =
      ExtractedImages(work / "in/letter.pdf", work.path());
  const std::vector<imageio::Page> folderImages =
      ExtractedImages(work / "out/letter.pdf", work.path());
  ASSERT_EQ(inPlaceImages.size(), folderImages.size());
  for (std::size_t i = 0; i < inPlaceImages.size(); ++i) {
    EXPECT_EQ(e2e::PageDifference(folderImages[i], inPlaceImages[i]), "") << "image " << i;
  }
  struct stat info {};
  ASSERT_EQ(stat((work / "in/letter.pdf").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(e2e::FolderEntries(work / "in"),
            (std::vector<std::string>{"OTHER.PDF", "letter.pdf", "notes.txt", "page.jpg"}));
}

TEST_F(PdfCommand, PageImagesOutNameEachPageAndSkipPagesWithoutOneImage) {
  e2e::ScratchFolder work;
  // A fourth page with two images.
  Tool({"/usr/bin/qpdf", "--empty", "--pages", Scan(), "--", work / "three.pdf"});
  const ImageToMake a{"/Width 40 /Height 30 /ColorSpace /DeviceGray /BitsPerComponent 8",
                      PaperSamples(40, 30, 1)};
  BuildPdf(work / "two.pdf", {a, a}, {PageToMake({0, 1})});
  Tool({"/usr/bin/qpdf", "--empty", "--pages", work / "three.pdf", work / "two.pdf", "--",
        work / "scan.pdf"});
  const e2e::ProgramResult run =
      e2e::RunProgram({kWhitener, "--background", "global", work / "scan.pdf", "--out-dir",
                       work / "pages", "--format", "png"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(e2e::FolderEntries(work / "pages"),
            (std::vector<std::string>{"scan-p001.png", "scan-p002.png"}));
  EXPECT_NE(run.err.find("scan.pdf: page 3: its image is 1-bit, skipped"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("scan.pdf: page 4: 2 images, skipped"), std::string::npos) << run.err;

  // A document none of whose pages gives an image has failed.
  Tool({"/usr/bin/qpdf", "--empty", "--pages", work / "scan.pdf", "3-4", "--", work / "none.pdf"});
  const e2e::ProgramResult none = e2e::RunProgram(
      {kWhitener, work / "none.pdf", "--out-dir", work / "nothing", "--format", "png"});
  EXPECT_EQ(none.exitStatus, 1) << none.err;
  EXPECT_NE(none.err.find("none.pdf: no page has one image that can be whitened, nothing written"),
            std::string::npos)
      << none.err;
  const std::string nothing = work / "nothing";
  EXPECT_TRUE(!std::filesystem::exists(nothing) || e2e::FolderEntries(nothing).empty());

  const std::vector<imageio::Page> extracted = ExtractedImages(Scan(), work.path());
  for (int page = 1; page <= 2; ++page) {
    const imageio::Page written =
        imageio::ReadPage(work / ("pages/scan-p00" + std::to_string(page) + ".png"), 0);
    EXPECT_EQ(written.dpi, 120);
    const imageio::Page expected = e2e::WhitenedByEngine(
        extracted[static_cast<std::size_t>(page - 1)], StrengthOnLine(run.out, page));
    EXPECT_LT(e2e::MeanAbsoluteDifference(expected, written), 0.5) << "page " << page;
  }
}

// A document replaced in place in which no image is whitened (only a
// 1-bit page, or strength 0) is not written again: qpdf's rewrite would
// change its bytes, and with them end its signatures and incremental
// updates, for nothing.
TEST_F(PdfCommand, InPlaceLeavesADocumentWithNothingWhitenedByteForByte) {
  e2e::ScratchFolder work;
  Tool({"/usr/bin/qpdf", "--empty", "--pages", Scan(), "3", "--", work / "bilevel.pdf"});
  e2e::WriteFile(work / "scan.pdf", e2e::ReadFile(Scan()));
  struct Case {
    std::string file;
    std::vector<std::string> options;
  };
  for (const Case& c :
       {Case{work / "bilevel.pdf", {}}, Case{work / "scan.pdf", {"--strength", "0"}}}) {
    const std::string before = e2e::ReadFile(c.file);
    const struct timespec old[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, c.file.c_str(), old, 0), 0);
    std::vector<std::string> argv = {kWhitener, "--in-place", c.file};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const e2e::ProgramResult run = e2e::RunProgram(argv);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(e2e::ReadFile(c.file), before) << c.file;
    struct stat info {};
    ASSERT_EQ(stat(c.file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000000) << c.file << " was written again";
  }
  // Whitening one image writes the document.
  const e2e::ProgramResult run = e2e::RunProgram({kWhitener, "--in-place", work / "scan.pdf"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(e2e::ReadFile(work / "scan.pdf"), e2e::ReadFile(Scan()));
}

// A page image whose name another input's output or another input has
// would lose that file, whichever is written first: the batch is refused
// before any work, as for two inputs with one output.  A second PDF named
// like a page image writes page images of its own and is no clash.
TEST_F(PdfCommand, PageImagesThatWouldReplaceAnotherFileOfTheBatchAreRefused) {
  e2e::ScratchFolder work;
  for (const char* folder : {"in", "a", "a/sub", "b", "b/sub", "pages"}) {
    ASSERT_EQ(mkdir((work / folder).c_str(), 0755), 0);
  }
  const std::string page = e2e::ReadFile(*s_folder / "page.png");
  e2e::WriteFile(work / "in/scan.pdf", e2e::ReadFile(Scan()));
  e2e::WriteFile(work / "in/scan-p002.png", page);
  e2e::WriteFile(work / "a/sub/scan.pdf", e2e::ReadFile(Scan()));
  e2e::WriteFile(work / "b/sub/scan-p001.png", page);
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{work / "in", "--out-dir", work / "pages", "--format", "png"},
       "both " + work / "in/scan-p002.png" + " and page 2 of " + work / "in/scan.pdf" +
           " would be written to " + work / "pages/scan-p002.png"},
      {{"-r", work / "a", work / "b/sub", "--out-dir", work / "b", "--format", "png"},
       "page 1 of " + work / "a/sub/scan.pdf" + " would be written to " +
           work / "b/sub/scan-p001.png" + ", which is the input " + work / "b/sub/scan-p001.png"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kWhitener};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const e2e::ProgramResult run = e2e::RunProgram(argv);
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  EXPECT_EQ(e2e::FolderEntries(work / "pages"), std::vector<std::string>{});
  EXPECT_EQ(e2e::FolderEntries(work / "b/sub"), std::vector<std::string>{"scan-p001.png"});
  EXPECT_EQ(e2e::ReadFile(work / "b/sub/scan-p001.png"), page);

  ASSERT_EQ(rename((work / "in/scan-p002.png").c_str(), (work / "in/scan-p002.pdf").c_str()), 0);
  e2e::WriteFile(work / "in/scan-p002.pdf", e2e::ReadFile(Scan()));
  const e2e::ProgramResult both = e2e::RunProgram(
      {kWhitener, "-q", work / "in", "--out-dir", work / "pages", "--format", "png"});
  EXPECT_EQ(both.exitStatus, 0) << both.err;
  EXPECT_EQ(e2e::FolderEntries(work / "pages"),
            (std::vector<std::string>{"scan-p001.png", "scan-p002-p001.png", "scan-p002-p002.png",
                                      "scan-p002.png"}));
}

// Page images are files named after the output: one that is standard
// output, a FIFO or a device cannot take them, and they must not land
// beside it (in the working folder, in /dev) while it gets nothing.
TEST_F(PdfCommand, PageImagesForAStreamOrADeviceAreRefusedAndNothingLandsBesideIt) {
  e2e::ScratchFolder work;
  ASSERT_EQ(mkfifo((work / "fifo.png").c_str(), 0644), 0);
  const std::string inWork = "cd '" + work.path() + "' && exec '" + kWhitener + "' ";
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::string input;
    int exitStatus;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"standard output",
       {"/bin/sh", "-c", inWork + "'" + Scan() + "' -o - --format png"},
       "/dev/null",
       2,
       "the page images of " + Scan() +
           " are files of their own (--p001, ...), which standard "
           "output cannot hold; give -o NAME.png or --out-dir"},
      {"a FIFO",
       {kWhitener, Scan(), "-o", work / "fifo.png"},
       "/dev/null",
       2,
       "(fifo-p001.png, ...), which " + work / "fifo.png" + " cannot hold"},
      {"from standard input",
       {"/bin/sh", "-c", inWork + "- -o - --format png"},
       Scan(),
       1,
       "the page images of - are files of their own (--p001, ...), which standard output"},
  };
  for (const Case& c : cases) {
    const e2e::ProgramResult run = e2e::RunProgramWithInput(c.argv, c.input);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(e2e::FolderEntries(work.path()), std::vector<std::string>{"fifo.png"}) << c.what;
  }
}

// The page images are the outputs that --no-clobber, --skip-existing and
// --dry-run look at, not the name they are made from.
TEST_F(PdfCommand, PageImagesAreTheOutputsThatExistingFilesAreLookedFor) {
  e2e::ScratchFolder work;
  const std::string pages = work / "pages";
  ASSERT_EQ(mkdir(pages.c_str(), 0755), 0);
  e2e::WriteFile(pages + "/scan-p001.png", "kept");
  const std::vector<std::string> command = {kWhitener, Scan(),     "--out-dir",
                                            pages,     "--format", "png"};
  auto with = [&command](const char* option) {
    std::vector<std::string> argv = command;
    argv.push_back(option);
    return e2e::RunProgram(argv);
  };

  const e2e::ProgramResult dry = with("--dry-run");
  EXPECT_EQ(dry.exitStatus, 0) << dry.err;
  EXPECT_NE(dry.out.find(Scan() + " -> " + pages + "/scan-p001.png, " + pages + "/scan-p002.png"),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(e2e::FolderEntries(pages), std::vector<std::string>{"scan-p001.png"});

  const e2e::ProgramResult kept = with("--no-clobber");
  EXPECT_EQ(kept.exitStatus, 0) << kept.err;
  EXPECT_NE(kept.err.find(pages + "/scan-p001.png exists; left as it is (--no-clobber)"),
            std::string::npos)
      << kept.err;
  EXPECT_EQ(e2e::ReadFile(pages + "/scan-p001.png"), "kept");
  EXPECT_TRUE(e2e::FileExists(pages + "/scan-p002.png"));
  EXPECT_NE(kept.out.find("1 left as it was"), std::string::npos) << kept.out;

  // Page 1's file is older than the document, page 2's is newer.
  const struct timespec old[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (pages + "/scan-p001.png").c_str(), old, 0), 0);
  e2e::WriteFile(pages + "/scan-p002.png", "newer");
  const e2e::ProgramResult resumed = with("--skip-existing");
  EXPECT_EQ(resumed.exitStatus, 0) << resumed.err;
  EXPECT_EQ(e2e::ReadFile(pages + "/scan-p001.png").substr(1, 3), "PNG");
  EXPECT_EQ(e2e::ReadFile(pages + "/scan-p002.png"), "newer");
  EXPECT_NE(resumed.out.find("1 overwritten; 1 left as it was"), std::string::npos) << resumed.out;
}

TEST_F(PdfCommand, BadLockedAndDamagedFilesAreNamedAndTheOthersDone) {
  e2e::ScratchFolder work;
  e2e::WriteFile(work / "text.pdf", "%PDF-1.4 and then nothing a reader could use\n");
  Tool({"/usr/bin/qpdf", "--encrypt", "user", "owner", "256", "--", Scan(), work / "locked.pdf"});
  // Bytes put in after the header: every offset of the xref table is wrong.
  const std::string good = e2e::ReadFile(Scan());
  const std::size_t header = good.find('\n') + 1;
  e2e::WriteFile(work / "shifted.pdf",
                 good.substr(0, header) + "% an added line\n" + good.substr(header));
  const e2e::ProgramResult run =
      e2e::RunProgram({kWhitener, "-q", work / "text.pdf", work / "locked.pdf",
                       work / "shifted.pdf", "--out-dir", work / "out"});
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  EXPECT_NE(run.err.find(work / "text.pdf: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(work / "locked.pdf: the file is encrypted and needs a password"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("warning: " + work / "shifted.pdf: "), std::string::npos) << run.err;
  EXPECT_EQ(e2e::FolderEntries(work / "out"), std::vector<std::string>{"shifted.pdf"});
  ExpectEverythingButThePixelsKept(Scan(), work / "out/shifted.pdf");
}

TEST(PdfCommandStop, CtrlCLeavesNoOutputBehind) {
  e2e::ScratchFolder work;
  // Pages big enough that a run lasts well past its first progress report.
  WriteJpeg(work / "big.jpg", ScanLikePage(5000, 7000, PixelFormat::Grey8), 75, 1, 1);
  Tool({"/usr/bin/img2pdf", work / "big.jpg", work / "big.jpg", work / "big.jpg", work / "big.jpg",
        "-o", work / "big.pdf"});
  ASSERT_EQ(mkdir((work / "out").c_str(), 0755), 0);
  e2e::RunningProgram run({kWhitener, "--progress", "lines", "--jobs", "1", work / "big.pdf", "-o",
                           work / "out/x.pdf"});
  // A progress line of the first image ("big.pdf page 1, image 1/4: 10%"):
  // the lines show the progress as it stands when the board prints, so a
  // busy machine may see the first one at 10% instead of 0%.
  if (!run.WaitForText(true, "big.pdf page 1, image 1/4: ", kPatience)) {
    const e2e::ProgramResult ended = run.Finish(kPatience);
    FAIL() << "no progress line of the first image; exit " << ended.exitStatus << ":\n"
           << ended.err;
  }
  run.Signal(SIGINT);
  const e2e::ProgramResult result = run.Finish(kPatience);
  EXPECT_EQ(result.exitStatus, 130) << result.err;
  EXPECT_NE(result.err.find("interrupted"), std::string::npos) << result.err;
  EXPECT_EQ(e2e::FolderEntries(work / "out"), std::vector<std::string>{});
}

// A document written through to a pipe: a reader that goes away ends the
// run quietly, and one that reads nothing cannot hold up Ctrl-C.
class PdfThroughAPipe : public testing::Test {
 protected:
  void SetUp() override {
    WriteJpeg(m_work / "page.jpg", ScanLikePage(1200, 1600, PixelFormat::Rgb24), 90, 1, 1);
    Tool({"/usr/bin/img2pdf", m_work / "page.jpg", "-o", m_work / "scan.pdf"});
  }
  std::string Scan() const { return m_work / "scan.pdf"; }

  e2e::ScratchFolder m_work;
};

TEST_F(PdfThroughAPipe, StandardOutputsReaderGoingAwayEndsTheRunQuietly) {
  e2e::RunningProgram run({kWhitener, Scan(), "-o", "-"});
  ASSERT_TRUE(run.WaitForText(false, "%PDF-", kPatience));
  const pid_t pid = run.Pid();
  run.CloseOutput();
  const e2e::ProgramResult result = run.Finish(kPatience);
  EXPECT_EQ(result.exitStatus, 141) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(e2e::CancelEventLeft(pid));
}

TEST_F(PdfThroughAPipe, CtrlCWhileAFifoWaitsForItsReaderIsAnInterruption) {
  const std::string fifo = m_work / "pipe.pdf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int capacity = fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(e2e::ReadFile(Scan()).size(), static_cast<std::size_t>(capacity));
  e2e::RunningProgram run({kWhitener, Scan(), "-o", fifo});
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int queued = 0;
  while ((ioctl(reader, FIONREAD, &queued) != 0 || queued < capacity) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(queued, capacity) << "the program never filled the FIFO";
  run.Signal(SIGINT);
  const e2e::ProgramResult result = run.Finish(std::chrono::seconds(30));
  close(reader);
  EXPECT_EQ(result.exitStatus, 130) << result.err;
  EXPECT_NE(result.err.find("interrupted; " + fifo + " was not written"), std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("failed"), std::string::npos) << result.err;
}

// A pixel budget holds a document's images back as it holds pages (forced
// here from outside; by default it is half of the memory available), an
// image larger than all of it alone, and the document comes out the same.
TEST(PdfCommandMemory, APixelBudgetHoldsTheImagesOfADocumentBack) {
  e2e::ScratchFolder folder;
  constexpr std::uint32_t kSide = 300;
  constexpr std::uint64_t kImageBytes = std::uint64_t{kSide} * kSide * 3;
  constexpr int kImages = 8;
  const std::string samples = PaperSamples(kSide, kSide, 3);
  std::vector<ImageToMake> images;
  std::vector<PageToMake> pages;
  for (int i = 0; i < kImages; ++i) {
    images.emplace_back(
        "/Width 300 /Height 300 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        "/Filter /FlateDecode",
        Deflated(samples));
    pages.emplace_back(std::vector<int>{i});
  }
  BuildPdf(folder / "in.pdf", images, pages);
  const e2e::ProgramResult reference = e2e::RunProgram(
      {kWhitener, "--jobs", "8", "--strength", "40", folder / "in.pdf", "-o", folder / "all.pdf"});
  ASSERT_EQ(reference.exitStatus, 0) << reference.err;
  for (const e2e::BudgetCase& c : e2e::BudgetCases(kImageBytes)) {
    SCOPED_TRACE(c.what);
    const std::string out = folder / ("budget-" + std::to_string(c.budget) + ".pdf");
    e2e::ExpectHeldWithin(e2e::RunWithPixelBudget(c.budget, {"--jobs", "8", "--strength", "40",
                                                             folder / "in.pdf", "-o", out}),
                          c, kImageBytes);
    pdf::PdfDocument expected(folder / "all.pdf");
    pdf::PdfDocument written(out);
    for (int i = 0; i < kImages; ++i) {
      EXPECT_EQ(e2e::PageDifference(expected.readImage(i), written.readImage(i)), "") << i;
    }
  }
}

}  // namespace
}  // namespace pdftest
}  // namespace nuv
