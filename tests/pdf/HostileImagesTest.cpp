// Images whose dictionaries lie about their data: sizes far beyond the
// pixel limit, streams that inflate without end, data that end early, JPEG
// streams of another size than declared, damaged JPEG data.  Each is left
// as it is with the reason, quickly and without taking the memory it
// claims; the document's other images are still whitened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "DocumentWhitening.h"
#include "JpegCodec.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfTools.h"
#include "TestSupport.h"

namespace nuv {
namespace pdftest {
namespace {

// The stream has three colour components whatever dictionary is later put around it, which lets
// one case declare it /DeviceGray and expect to be told of the mismatch.
std::string Jpeg(std::uint32_t width, std::uint32_t height) {
  const std::vector<std::uint8_t> bytes = imageio::EncodeJpegToMemory(
      imageio::ViewOf(PaperPage(width, height, imageio::PixelFormat::Rgb24)), {80, 2, 2, false});
  return std::string(bytes.begin(), bytes.end());
}

std::string Dims(std::uint32_t width, std::uint32_t height) {
  return "/Width " + std::to_string(width) + " /Height " + std::to_string(height) + " ";
}

// The reason is looked for as a substring, so a case can pin down as much of the wording as
// matters; the damaged JPEG and Flate cases ask for no more than the word "image".
struct HostileCase {
  const char* name;
  ImageToMake image;
  const char* reason;  // a part of the reason given
};

// The figures are chosen to clash. 200000 x 200000 declares 40,000,000,000 pixels over 64 bytes of
// samples; 64 x 64 RGB can use 12,288 bytes, while one stream inflates to 268,435,456 and another
// to 1,920, which is ten rows.
std::vector<HostileCase> HostileCases() {
  const std::string rgb = "/ColorSpace /DeviceRGB /BitsPerComponent 8 ";
  // One 64x48 stream serves three cases: whole under a dictionary saying 16x12, cut to its first
  // half, and whole under /DeviceGray.
  const std::string jpeg = Jpeg(64, 48);
  return {
      {"beyond_the_pixel_limit",
       {Dims(200000, 200000) + rgb + "/Filter /FlateDecode", Deflated(std::string(64, '\0'))},
       "above the pixel limit"},
      {"flate_bomb",
       {Dims(64, 64) + rgb + "/Filter /FlateDecode", Deflated(std::string(256u << 20, '\0'))},
       "beyond the declared size"},
      {"data_end_early",
       {Dims(64, 64) + rgb + "/Filter /FlateDecode", Deflated(std::string(64 * 3 * 10, '\x7f'))},
       "end early"},
      {"jpeg_larger_than_declared",
       {Dims(16, 12) + rgb + "/Filter /DCTDecode", jpeg},
       "the JPEG data are 64x48 pixels"},
      {"jpeg_cut_short",
       {Dims(64, 48) + rgb + "/Filter /DCTDecode", jpeg.substr(0, jpeg.size() / 2)},
       "image"},
      {"jpeg_grey_declared_rgb",
       {Dims(64, 48) + "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode", jpeg},
       "3 colour components"},
      {"not_jpeg_at_all", {Dims(64, 48) + rgb + "/Filter /DCTDecode", "garbage"}, "image"},
      {"broken_flate", {Dims(64, 48) + rgb + "/Filter /FlateDecode", "garbage"}, "image"},
  };
}

class HostileImages : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileImages, AreLeftWithTheReasonWhileTheOthersAreWhitened) {
  const HostileCase& c = GetParam();
  e2e::ScratchFolder scratch;
  // An uncompressed image of 32 * 24 = 768 grey samples whose dictionary tells the truth, so that
  // a failure on its side can come only from its bad neighbour.
  const ImageToMake good{Dims(32, 24) + "/ColorSpace /DeviceGray /BitsPerComponent 8",
                         PaperSamples(32, 24, 1)};
  // Both images go on one page, the hostile one first, and the checks below count on that order:
  // report.images[0] is the hostile image, report.images[1] the good one.
  BuildPdf(scratch / "in.pdf", {c.image, good}, {{{0, 1}}});
  pdf::OpenOptions options;
  // Of the cases, the 200000 x 200000 image alone is above this limit. The others declare at most
  // 64 x 64 = 4,096 pixels and have to be caught by looking at their data.
  options.pixelLimit = 10'000'000;
  pdf::PdfDocument document(scratch / "in.pdf", options);
  // Fatal on purpose: the checks on report.images[0] and [1] need both images to be there.
  ASSERT_EQ(document.images().size(), 2u);

  const auto start = std::chrono::steady_clock::now();
  pdf::WhiteningHooks hooks;
  hooks.whiten = [](imageio::Page& page, int) {
    page = e2e::WhitenedByEngine(page, 50);
    return true;
  };
  const pdf::DocumentReport report = pdf::WhitenDocument(document, hooks, 2);
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A loose bound on the wall clock for both images together, meant to tell an early stop from a
  // full decode and not to measure speed.
  EXPECT_LT(seconds, 20.0) << "the stream was decoded far beyond what the image can use";
  EXPECT_EQ(report.images[0].result, pdf::ImageResult::Left);
  EXPECT_NE(report.images[0].reason.find(c.reason), std::string::npos) << report.images[0].reason;
  EXPECT_EQ(report.images[1].result, pdf::ImageResult::Whitened);
  document.write(scratch / "out.pdf");
  // qpdf ends with status 2 for errors and 3 for warnings alone. A hostile stream is kept as it
  // was and may well draw a warning, so nothing but 2 counts as a failure.
  EXPECT_EQ(QpdfCheck(scratch / "out.pdf").exitStatus == 2, false);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileImages, testing::ValuesIn(HostileCases()),
                         [](const testing::TestParamInfo<HostileCase>& param) {
                           // GoogleTest accepts letters, digits and underscores in these names and
                           // wants them unique, which binds the name field of every case.
                           return std::string(param.param.name);
                         });

// The third name is never created, so a file that cannot be opened has to end in the same
// exception type as one with the wrong contents.
TEST(HostileDocuments, WhatIsNotAPdfIsRefusedWithTheReason) {
  e2e::ScratchFolder scratch;
  e2e::WriteFile(scratch / "text.pdf", "this is not a PDF at all\n");
  e2e::WriteFile(scratch / "empty.pdf", "");
  for (const char* name : {"text.pdf", "empty.pdf", "missing.pdf"}) {
    try {
      pdf::PdfDocument document(scratch / name);
      // This failure is not fatal, so the loop still tries the remaining names. An exception of a
      // type other than PdfError leaves the loop and fails the test.
      ADD_FAILURE() << name << " was opened";
    } catch (const pdf::PdfError& error) {
      EXPECT_STRNE(error.what(), "") << name;
    }
  }
  EXPECT_FALSE(pdf::LooksLikePdf(scratch / "text.pdf"));
  EXPECT_FALSE(pdf::LooksLikePdf(scratch / "missing.pdf"));
}

// A FIFO among the inputs is not opened to look at its first bytes: that
// would wait for a writer and take away what its real reader needs.
TEST(HostileDocuments, AFifoIsNotReadToSeeWhetherItIsAPdf) {
  e2e::ScratchFolder scratch;
  const std::string fifo = scratch / "pages.pdf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Run on a thread of its own, because a plain call that blocked on the FIFO would hang the whole
  // test program instead of failing this test.
  auto answer = std::async(std::launch::async, [&] { return pdf::LooksLikePdf(fifo); });
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "waited for a writer of the FIFO";
    // Opening the writing end releases a reader that is stuck in open(); without it answer.get()
    // below would wait for ever. With O_NONBLOCK the call fails at once if nobody is reading, and
    // there is then nobody to release.
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) {
      ASSERT_EQ(write(writer, "%PDF-1.4\n", 9), 9);
      close(writer);
    }
  }
  EXPECT_FALSE(answer.get());
}

}  // namespace
}  // namespace pdftest
}  // namespace nuv
