// Scripts read a PDF's pages through LBitmap.pages and LBitmap.read: each
// page is the largest image on it that can be whitened, and a page without
// one is an error that names the file, the page and what is there instead.
#include <gtest/gtest.h>

#include <string>

#include "PdfBuilder.h"
#include "PdfTools.h"
#include "TestSupport.h"

namespace nuv {
namespace pdftest {
namespace {

TEST(ScriptPages, ReadTheLargestWhitenableImageOfEachPage) {
  e2e::ScratchFolder scratch;
  const ImageSpec small{"/Width 20 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8",
                        PaperSamples(20, 10, 1)};
  const ImageSpec large{"/Width 40 /Height 30 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                        PaperSamples(40, 30, 3)};
  const ImageSpec larger1Bit{"/Width 400 /Height 300 /ColorSpace /DeviceGray /BitsPerComponent 1",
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

}  // namespace
}  // namespace pdftest
}  // namespace nuv
