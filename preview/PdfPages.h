// Scanned PDFs in the preview: a page of a PDF stands for the largest image
// on it that can be whitened (as for the script host), and the download is
// the whole document with its images whitened and everything else kept.
#ifndef NUV_PREVIEW_PDFPAGES_H
#define NUV_PREVIEW_PDFPAGES_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ImageIO.h"
#include "PdfDocument.h"

namespace nuv {
namespace preview {

// Where an opened PDF is, to open it again for the download: a file of the
// command line, or an upload held in memory (shared by its opened pages).
struct PdfSource {
  std::string path;
  std::shared_ptr<const std::string> bytes;
  std::string name;  // for messages
};

// True when the bytes start like a PDF, as readers accept.
bool LooksLikePdf(const std::string& bytes);

struct PdfPage {
  imageio::Page image;  // the page's largest whitenable image
  int pageCount = 0;
};

// Page `index` (0-based) of the document.  Throws imageio::ImageError
// naming the document and the page: for a file that cannot be read, a page
// that does not exist, or a page without an image that can be whitened
// (with what its images are).
PdfPage ReadPdfPage(const PdfSource& source, int index, std::uint64_t pixelLimit);

// The page count of a PDF file; throws imageio::ImageError naming it.
int PdfPageCount(const std::string& path);

// The document with each of its whitenable images passed through `whiten`
// (which returns false to leave an image as it is), written to memory.
// Throws imageio::ImageError naming the document, and what `whiten` throws.
std::string WhitenedPdf(const PdfSource& source, std::uint64_t pixelLimit,
                        const std::function<bool(imageio::Page&)>& whiten);

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_PDFPAGES_H
