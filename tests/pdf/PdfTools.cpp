/*
 * Runs command-line PDF programs and turns what they print or write into strings, rows and pages
 * that a test can compare. Document tools go through Tool, where a nonzero exit becomes an
 * exception, while QpdfCheck hands the exit status back for the caller to judge. Functions that
 * need image files write them under fixed names in the caller's folder and read them back, so
 * calls sharing a folder must run one after another. The page makers at the end need no program.
 */
#include "PdfTools.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "JpegCodec.h"
#include "PdfBuilder.h"

namespace nuv {
namespace pdftest {

std::string Tool(const std::vector<std::string>& argv) {
  const e2e::ProgramResult result = e2e::RunProgram(argv);
  if (result.exitStatus != 0) {
    throw std::runtime_error(argv[0] + " failed (" + std::to_string(result.exitStatus) +
                             "): " + result.err);
  }
  return result.out;
}

std::vector<std::string> ImageList(const std::string& pdf) {
  std::istringstream lines(Tool({"/usr/bin/pdfimages", "-list", pdf}));
  std::vector<std::string> rows;
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    if (++number <= 2) continue;  // the heading and its rule
    std::istringstream words(line);
    std::vector<std::string> columns;
    std::string word;
    while (words >> word) columns.push_back(word);
    // A full row has 16 words. Skipping shorter ones, blank lines included, also keeps the
    // unsigned size() - 2 below from wrapping round.
    if (columns.size() < 16) continue;
    // object ID is two words (number, generation); size and ratio end the line.
    std::string row;
    // Of 16 words, i covers 0 to 13; leaving out 10 and 11 keeps twelve, from the page to interp
    // and then the two resolutions.
    for (std::size_t i = 0; i < columns.size() - 2; ++i) {
      if (i == 10 || i == 11) continue;
      row += columns[i] + " ";
    }
    rows.push_back(row);
  }
  return rows;
}

std::string TextOf(const std::string& pdf) {
  return Tool({"/usr/bin/pdftotext", "-layout", pdf, "-"});
}

e2e::ProgramResult QpdfCheck(const std::string& pdf) {
  return e2e::RunProgram({"/usr/bin/qpdf", "--check", pdf});
}

std::vector<imageio::Page> ExtractedImages(const std::string& pdf, const std::string& folder) {
  const std::string prefix = folder + "/extracted";
  Tool({"/usr/bin/pdfimages", "-png", pdf, prefix});
  std::vector<std::string> names;
  for (const std::string& name : e2e::FolderEntries(folder)) {
    if (name.rfind("extracted-", 0) == 0) names.push_back(name);
  }
  // pdfimages pads its numbers with zeros (extracted-002, extracted-010), so sorting by name gives
  // the order of the images.
  std::sort(names.begin(), names.end());
  std::vector<imageio::Page> pages;
  for (const std::string& name : names) {
    pages.push_back(imageio::ReadPage(folder + "/" + name, 0));
    // Deleted so that a later call with the same folder does not pick up this document's images as
    // its own.
    std::remove((folder + "/" + name).c_str());
  }
  return pages;
}

imageio::Page RenderedPage(const std::string& pdf, int page, int dpi, const std::string& folder) {
  const std::string prefix = folder + "/rendered";
  // With -singlefile the output is named prefix.png, without a page number, which is the name read
  // back below.
  Tool({"/usr/bin/pdftoppm", "-png", "-singlefile", "-r", std::to_string(dpi), "-f",
        std::to_string(page), "-l", std::to_string(page), pdf, prefix});
  imageio::Page rendered = imageio::ReadPage(prefix + ".png", 0);
  std::remove((prefix + ".png").c_str());
  return rendered;
}

void ExpectEverythingButThePixelsKept(const std::string& input, const std::string& output) {
  const e2e::ProgramResult check = QpdfCheck(output);
  EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
  EXPECT_EQ(TextOf(output), TextOf(input));
  EXPECT_EQ(ImageList(output), ImageList(input));
}

double RenderedDifference(const std::string& pdf, int page, const imageio::Page& expected, int dpi,
                          const std::string& folder) {
  const std::string reference = folder + "/reference";
  imageio::WritePages(reference + ".png", {expected}, imageio::FileFormat::Png);
  // At --imgsize dpi one sample becomes one rendered pixel: 360 samples at 72 dpi make a page 360
  // points wide.
  Tool({"/usr/bin/img2pdf", "--imgsize", std::to_string(dpi) + "dpi", reference + ".png", "-o",
        reference + ".pdf"});
  const imageio::Page rendered = RenderedPage(pdf, page, dpi, folder);
  const imageio::Page wanted = RenderedPage(reference + ".pdf", 1, dpi, folder);
  // Pages of unlike shape have no samples to pair, so they score 255, the largest difference 8-bit
  // samples can have, and fail a caller's limit.
  if (rendered.width != wanted.width || rendered.height != wanted.height ||
      rendered.format != wanted.format) {
    return 255.0;
  }
  return e2e::MeanAbsoluteDifference(wanted, rendered);
}

void WriteJpeg(const std::string& path, const imageio::Page& page, int quality,
               int horizontalSampling, int verticalSampling) {
  const std::vector<std::uint8_t> bytes = imageio::EncodeJpegToMemory(
      imageio::ViewOf(page), {quality, horizontalSampling, verticalSampling, false});
  e2e::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

imageio::Page PaperPage(std::uint32_t width, std::uint32_t height, imageio::PixelFormat format) {
  imageio::Page page = imageio::MakePage(width, height, format, 0);
  const std::string samples =
      PaperSamples(width, height, static_cast<int>(imageio::BytesPerPixel(format)));
  std::copy(samples.begin(), samples.end(), page.pixels.begin());
  return page;
}

imageio::Page ScanLikePage(std::uint32_t width, std::uint32_t height, imageio::PixelFormat format) {
  imageio::Page page = imageio::MakePage(width, height, format, 0);
  const std::size_t components = imageio::BytesPerPixel(format);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Text lines are 24 rows apart with letters in rows 8 to 17, each 8 columns wide in steps of
      // 12, inside a 20-sample margin. The last term blanks one 60-column word in five, shifted
      // from line to line.
      const bool letter = y % 24 >= 8 && y % 24 < 18 && x % 12 < 8 && x > 20 && x + 20 < width &&
                          (x / 60 + y / 24) % 5 != 0;
      // Drift runs from 0 to just under 20, so letters stay within 40 to 60 and paper within 196
      // to 228, and the cast to a byte cannot overflow.
      const double drift = 12.0 * x / width + 8.0 * y / height;
      for (std::size_t c = 0; c < components; ++c) {
        const double paper = 228.0 - drift - 6.0 * static_cast<double>(c);
        page.row(y)[x * components + c] = static_cast<std::uint8_t>(letter ? 40.0 + drift : paper);
      }
    }
  }
  return page;
}

}  // namespace pdftest
}  // namespace nuv
