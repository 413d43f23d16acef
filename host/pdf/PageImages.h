// A document's pages as single images, for the faces that show or hand out
// one picture per page (the script host's LBitmap, the preview): a page
// stands for the largest image on it that can be whitened.
#ifndef NUV_HOST_PDF_PAGEIMAGES_H
#define NUV_HOST_PDF_PAGEIMAGES_H

#include <string>

#include "PdfDocument.h"

namespace nuv {
namespace pdf {

// Index into document.images() of the whitenable image of page `page`
// (0-based) with the most pixels (the first of equals), or -1 when the page
// draws none.  Throws PdfError for a page that does not exist.
int LargestImageOfPage(const PdfDocument& document, int page);

// Opens `path` and reads the largest whitenable image of page `page`.
// Throws PdfError naming the file and the page, also for a page without
// such an image (with what its images are, e.g. "1-bit").
imageio::Page ReadPageImage(const std::string& path, int page, const OpenOptions& options);

}  // namespace pdf
}  // namespace nuv

#endif  // NUV_HOST_PDF_PAGEIMAGES_H
