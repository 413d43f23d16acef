// Scripts read a PDF's pages through LBitmap.pages and LBitmap.read: each
// page is the largest image on it that can be whitened, and a page without
// one is an error that names the file, the page and what is there instead.
#include <gtest/gtest.h>

#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PageImages.h"
#include "PdfBuilder.h"
#include "PdfTools.h"
#include "TestSupport.h"

namespace nuv {
namespace pdftest {
namespace {

TEST(ScriptPages, ReadTheLargestWhitenableImageOfEachPage) {
  e2e::ScratchFolder scratch;
  const ImageToMake small{"/Width 20 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8",
                          PaperSamples(20, 10, 1)};
  const ImageToMake large{"/Width 40 /Height 30 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                          PaperSamples(40, 30, 3)};
  const ImageToMake larger1Bit{"/Width 400 /Height 300 /ColorSpace /DeviceGray /BitsPerComponent 1",
                               std::string(50 * 300, '\x55')};
  BuildPdf(scratch / "doc.pdf", {small, large, larger1Bit}, {{{0, 1, 2}}, {{2}, true}});
  e2e::WriteFile(scratch / "pages.lua", R"(
local path = arg[1]
print("pages", LBitmap.pages(path))
local first = assert(LBitmap.read(path, 1))
print("page 1", first:width(), first:height(), first:format(), first:get(0, 0))
local second, problem = LBitmap.read(path, 2)
print("page 2", second, problem)
print("page 3", LBitmap.read(path, 3))
)");
  const e2e::ProgramResult run =
      e2e::RunProgram({NUV_IMAGEENGINE_PROGRAM, scratch / "pages.lua", scratch / "doc.pdf"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::string expectedPixel =
      std::to_string(static_cast<unsigned char>(PaperSamples(40, 30, 3)[0]));
  EXPECT_NE(run.out.find("pages\t2\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("page 1\t40\t30\trgb\t" + expectedPixel), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("page 2\tnil\t" + scratch / "doc.pdf" +
                         ": page 2: no image that can be read (1-bit)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("page 3\tnil\t" + scratch / "doc.pdf" + ": no page 3"), std::string::npos)
      << run.out;
}

// A page's only image covers the page, as a scan does, and its resolution
// follows from the page's width (612 points here); a page that draws more
// than one image says nothing of its resolution.
TEST(ScriptPages, APageWithOneImageReadsWithItsResolution) {
  e2e::ScratchFolder scratch;
  const ImageToMake scan{"/Width 1224 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                         PaperSamples(1224, 2, 1)};
  const ImageToMake logo{"/Width 20 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8",
                         PaperSamples(20, 10, 1)};
  BuildPdf(scratch / "doc.pdf", {scan, logo}, {{{0}}, {{0, 1}}});
  e2e::WriteFile(scratch / "resolution.lua", R"(
print("dpi", LBitmap.read(arg[1], 1):resolution(), LBitmap.read(arg[1], 2):resolution())
)");
  const e2e::ProgramResult run =
      e2e::RunProgram({NUV_IMAGEENGINE_PROGRAM, scratch / "resolution.lua", scratch / "doc.pdf"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("dpi\t144\t0\n"), std::string::npos) << run.out;
}

// A document of `pages` pages, each drawing a grey image of its own whose
// first sample is its page number (mod 251), `width` samples wide.
void BuildNumberedPages(const std::string& path, int pages, std::uint32_t width = 16) {
  std::vector<ImageToMake> images;
  std::vector<PageToMake> layout;
  for (int page = 0; page < pages; ++page) {
    std::string samples = PaperSamples(width, 8, 1);
    samples[0] = static_cast<char>(page % 251);
    images.emplace_back(
        "/Width " + std::to_string(width) +
            " /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
        Deflated(samples));
    layout.emplace_back(std::vector<int>{page});
  }
  BuildPdf(path, images, layout);
}

double ThreadSeconds() {
  struct timespec now {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// CPU time of reading pages [first, first + count) in turn, once the
// document has been read from (as a script reading its pages has).
double SecondsToReadInTurn(const std::string& path, int first, int count) {
  pdf::ReadPageImage(path, 0, pdf::OpenOptions());
  const double start = ThreadSeconds();
  for (int page = first; page < first + count; ++page) {
    const imageio::Page read = pdf::ReadPageImage(path, page, pdf::OpenOptions());
    if (read.pixels[0] != page % 251) {
      ADD_FAILURE() << path << ": page " << page + 1 << " is not the page drawn there";
      break;
    }
  }
  return ThreadSeconds() - start;
}

// The late pages of a long document cost what the pages of a short one do:
// the document is opened and its images catalogued once, not once a page.
// Each late block is timed beside the short document, in CPU time of the
// thread, and the ratio is the median of the blocks': a busy machine slows
// both alike.
TEST(ScriptPages, LongDocumentCostsPerPageWhatAShortOneDoes) {
  constexpr int kBlock = 50;
  constexpr int kLongPages = 2000;
  e2e::ScratchFolder scratch;
  BuildNumberedPages(scratch / "short.pdf", kBlock);
  BuildNumberedPages(scratch / "long.pdf", kLongPages);
  std::vector<double> ratios;
  for (int round = 0; round < 5; ++round) {
    const double longBlock = SecondsToReadInTurn(scratch / "long.pdf", kLongPages - kBlock, kBlock);
    const double shortDocument = SecondsToReadInTurn(scratch / "short.pdf", 0, kBlock);
    ratios.push_back(longBlock / shortDocument);
  }
  std::sort(ratios.begin(), ratios.end());
  EXPECT_LT(ratios[ratios.size() / 2], 10)
      << "pages 1951-2000 of 2000 took " << ratios[ratios.size() / 2]
      << " times as long per page as the pages of a 50-page document";
}

// The document is kept between reads only while the file is the one read,
// and a count of pages is the file's as it is now.
TEST(ScriptPages, FileReplacedBetweenReadsGivesTheNewFilesPages) {
  e2e::ScratchFolder scratch;
  const std::string path = scratch / "doc.pdf";
  BuildNumberedPages(path, 3);
  EXPECT_EQ(pdf::ReadPageImage(path, 2, pdf::OpenOptions()).pixels[0], 2);
  BuildNumberedPages(scratch / "new.pdf", 6, 12);
  ASSERT_EQ(rename((scratch / "new.pdf").c_str(), path.c_str()), 0);
  EXPECT_EQ(pdf::CountDocumentPages(path, pdf::OpenOptions()), 6);
  const imageio::Page page = pdf::ReadPageImage(path, 5, pdf::OpenOptions());
  EXPECT_EQ(page.width, 12U);
  EXPECT_EQ(page.pixels[0], 5);
  // Rewritten where it stands.
  BuildNumberedPages(scratch / "fewer.pdf", 2, 12);
  e2e::WriteFile(path, e2e::ReadFile(scratch / "fewer.pdf"));
  try {
    pdf::ReadPageImage(path, 4, pdf::OpenOptions());
    ADD_FAILURE() << "page 5 of a 2-page document was read";
  } catch (const pdf::PdfError& error) {
    EXPECT_NE(std::string(error.what()).find("no page 5 (the document has 2)"), std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace pdftest
}  // namespace nuv
