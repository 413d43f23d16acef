// Debian's PDF and image tools run on real files: the makers of test
// documents (img2pdf, ImageMagick, Ghostscript, qpdf) and the judges of
// what comes out (pdfimages, pdftotext, pdftoppm, qpdf --check).
#ifndef NUV_TESTS_PDF_PDFTOOLS_H
#define NUV_TESTS_PDF_PDFTOOLS_H

#include <string>
#include <vector>

#include "ImageIO.h"
#include "TestSupport.h"

namespace nuv {
namespace pdftest {

// Runs a tool (by its path) and returns its standard output; throws
// std::runtime_error with its error output when it fails.
std::string Tool(const std::vector<std::string>& argv);

// `pdfimages -list` without the columns that may change with a rewrite
// (object numbers, stored sizes and ratios): page, num, type, width,
// height, color, comp, bpc, enc, interp, x-ppi, y-ppi, one line per image.
std::vector<std::string> ImageList(const std::string& pdf);

std::string TextOf(const std::string& pdf);

// qpdf --check: its exit status (0 clean, 2 errors, 3 warnings) and output.
e2e::ProgramResult QpdfCheck(const std::string& pdf);

// Every image of the document as pdfimages extracts it losslessly (PNG),
// in the order of `pdfimages -list`.
std::vector<imageio::Page> ExtractedImages(const std::string& pdf, const std::string& folder);

// Page `page` (1-based) rendered at `dpi` as pdftoppm draws it.
imageio::Page RenderedPage(const std::string& pdf, int page, int dpi, const std::string& folder);

// qpdf --check passes on `output`, and it has the text layer and the list
// of images (kinds, sizes, pages) of `input`.
void ExpectEverythingButThePixelsKept(const std::string& input, const std::string& output);

// How far page `page` (1-based) of `pdf` as pdftoppm draws it at `dpi` is
// from `expected` drawn the same way (the mean absolute difference of the
// samples): expected goes losslessly into a page of its own, so that the
// renderer's resampling at the image's edges is the same on both sides.
double RenderedDifference(const std::string& pdf, int page, const imageio::Page& expected, int dpi,
                          const std::string& folder);

// Writes a page as a JPEG at a quality and sampling, as scanners do.
void WriteJpeg(const std::string& path, const imageio::Page& page, int quality,
               int horizontalSampling, int verticalSampling);

// A paper-like page: light, slightly uneven background with dark strokes.
imageio::Page PaperPage(std::uint32_t width, std::uint32_t height, imageio::PixelFormat format);

// A page as a scanner sees one: paper whose tone drifts slowly across the
// sheet and lines of letter-sized dark blocks; smooth enough that a
// renderer's resampling at 1:1 changes little.
imageio::Page ScanLikePage(std::uint32_t width, std::uint32_t height, imageio::PixelFormat format);

}  // namespace pdftest
}  // namespace nuv

#endif  // NUV_TESTS_PDF_PDFTOOLS_H
