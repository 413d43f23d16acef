// One opened page and what the page needs of it over and over: the reduced
// copy for the view, its histogram, the maps of its paper tone and the
// strengths proposed for it.
#ifndef NUV_PREVIEW_PREVIEWDOCUMENT_H
#define NUV_PREVIEW_PREVIEWDOCUMENT_H

#include <optional>
#include <string>

#include "ImageIO.h"
#include "PageCodec.h"
#include "PageViews.h"
#include "Whitening.h"

namespace nuv {
namespace preview {

struct PreviewDocument {
  std::string name;  // the file's name, for the page and the download
  // The words that follow "bkgremoval --strength N" to whiten this file:
  // output and input, quoted for a POSIX shell.
  std::string commandArguments;
  imageio::FileFormat format = imageio::FileFormat::Png;  // of an image file
  std::optional<PdfSource> pdf;                           // for a page of a PDF: its document
  int pageIndex = 0;                                      // 0-based
  int pageCount = 1;
  imageio::Page page;  // full resolution, as the file stores it: the download's
  // The page as a viewer shows it, turned by its orientation (a phone photo
  // held upright), where that differs from `page`; what the page shows is
  // made from it.
  std::optional<imageio::Page> upright;
  imageio::Page view;  // reduced copy, upright
  GreyHistogram histogram{};
  int proposedStrength = 0;  // by "GetBkgLevel", for the global curve
  // The local whitening's maps: the page's, for the download and the 1:1
  // view, and the reduced copy's own, for the view, so that every "after"
  // pixel is the engine's output on the image it shows.
  CLocalBkgRemoval pageMap;
  CLocalBkgRemoval viewMap;
  CLocalBkgRemoval uprightMap;    // for the 1:1 view of an upright page
  int localProposedStrength = 0;  // from the paper blocks of the page's map
};

// The page as it is shown, in full, and the local whitening's map of it.
const imageio::Page& Shown(const PreviewDocument& document);
const CLocalBkgRemoval& ShownMap(const PreviewDocument& document);

// The way `background` whitens this page: auto becomes local where the
// page's paper tone varies beyond what one curve whitens.
Background Resolved(const PreviewDocument& document, Background background);

// Works out the view, histogram, maps and proposals of a decoded page.  `source`
// is the file as the user named it: its path for the command line, or an
// upload's own name.  Throws std::bad_alloc, and imageio::ImageError when
// the engine refuses the page.
PreviewDocument MakeDocument(DecodedPage decoded, int pageIndex, const std::string& source);

// The name of the download, e.g. "scan-whitened.jpg": the file's stem,
// the suffix, and its extension when that names the format, the format's
// short name otherwise; "scan-whitened.pdf" for a PDF.
std::string ResultName(const std::string& name, imageio::FileFormat format);
std::string ResultName(const PreviewDocument& document, const std::string& name);

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_PREVIEWDOCUMENT_H
