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

// The resolution of a page's one image, which covers the page as a scan
// does: its width over the page's.  0 (none) where that gives no sensible
// figure (no readable media box, or outside 1..65535 dots per inch).
int ResolutionOnPage(const PdfDocument& document, int page, const ImageInfo& info);

// Reads the largest whitenable image of page `page` of the document at
// `path`, with the resolution ResolutionOnPage gives where it is the page's
// only image and 0 otherwise.  Throws PdfError naming the file and the page, also for a page
// without such an image (with what its images are, e.g. "1-bit").  The
// document stays open for the next call, which opens it again only when it
// asks for another file, the file has changed (its size or change times)
// or the options differ: a document's pages read in turn cost one opening.
imageio::Page ReadPageImage(const std::string& path, int page, const OpenOptions& options);

// The number of pages of the document at `path`, opened afresh (a count is
// the file's as it is now) and kept for the ReadPageImage calls that
// follow.  Throws PdfError.
int CountDocumentPages(const std::string& path, const OpenOptions& options);

}  // namespace pdf
}  // namespace nuv

#endif  // NUV_HOST_PDF_PAGEIMAGES_H
