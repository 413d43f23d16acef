// One opened page and what the page needs of it over and over: the reduced
// copy for the view, its histogram and its proposed strength.
#ifndef NUV_PREVIEW_PREVIEWDOCUMENT_H
#define NUV_PREVIEW_PREVIEWDOCUMENT_H

#include <string>

#include "ImageIO.h"
#include "PageCodec.h"
#include "PageViews.h"

namespace nuv {
namespace preview {

struct PreviewDocument {
  std::string name;  // the file's name, for the page and the download
  // The words that follow "bkgremoval --strength N" to whiten this file:
  // output and input, quoted for a POSIX shell.
  std::string commandArguments;
  imageio::FileFormat format = imageio::FileFormat::Png;  // of the file
  int pageIndex = 0;                                      // 0-based
  int pageCount = 1;
  imageio::Page page;  // full resolution
  imageio::Page view;  // reduced copy
  GreyHistogram histogram{};
  int proposedStrength = 0;
};

// Works out the view, histogram and proposal of a decoded page.  `source`
// is the file as the user named it: its path for the command line, or an
// upload's own name.  Throws std::bad_alloc.
PreviewDocument MakeDocument(DecodedPage decoded, int pageIndex, const std::string& source);

// The name of the download, e.g. "scan-whitened.jpg": the file's stem,
// the suffix, and its extension when that names the format, the format's
// short name otherwise.
std::string ResultName(const std::string& name, imageio::FileFormat format);

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_PREVIEWDOCUMENT_H
