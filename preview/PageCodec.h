// Pages in and out of file bytes, through the project's image layer, so
// that the preview reads and writes exactly what bkgremoval does.
#ifndef NUV_PREVIEW_PAGECODEC_H
#define NUV_PREVIEW_PAGECODEC_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ImageIO.h"
#include "PdfPages.h"

namespace nuv {
namespace preview {

struct DecodedPage {
  imageio::Page page;
  imageio::FileFormat format = imageio::FileFormat::Png;  // of an image file
  int pageCount = 1;
  std::optional<PdfSource> pdf;  // for a page of a PDF: its document
};

// Page `index` (0-based) of the file held in `bytes`: an image file, or a
// PDF, whose page is its largest image that can be whitened.  Throws
// imageio::ImageError with the image layer's text, naming displayName.
DecodedPage DecodeBytes(std::string bytes, const std::string& displayName, int index,
                        std::uint64_t pixelLimit);

// Page `index` of the file at path.  Throws imageio::ImageError.
DecodedPage DecodeFile(const std::string& path, int index, std::uint64_t pixelLimit);

// The files named on the command line that the image layer can open, in
// their order, and the image layer's reason for each of the others.
struct FileCheck {
  std::vector<std::string> readable;
  std::vector<std::string> problems;
};
FileCheck CheckFiles(const std::vector<std::string>& paths);

// The file bytes of one page in the given format (JPEG at the image
// layer's quality, and so on).  Throws imageio::ImageError.
std::string EncodePage(const imageio::Page& page, imageio::FileFormat format);

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_PAGECODEC_H
