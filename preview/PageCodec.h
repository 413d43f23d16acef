// Pages in and out of file bytes, through the project's image layer, so
// that the preview reads and writes exactly what bkgremoval does.
#ifndef NUV_PREVIEW_PAGECODEC_H
#define NUV_PREVIEW_PAGECODEC_H

#include <cstdint>
#include <string>

#include "ImageIO.h"

namespace nuv {
namespace preview {

struct DecodedPage {
  imageio::Page page;
  imageio::FileFormat format = imageio::FileFormat::Png;  // of the file
  int pageCount = 1;
};

// Page `index` (0-based) of the file held in `bytes`.  Throws
// imageio::ImageError with the image layer's text, naming displayName.
DecodedPage DecodeBytes(const std::string& bytes, const std::string& displayName, int index,
                        std::uint64_t pixelLimit);

// Page `index` of the file at path.  Throws imageio::ImageError.
DecodedPage DecodeFile(const std::string& path, int index, std::uint64_t pixelLimit);

// The file bytes of one page in the given format (JPEG at the image
// layer's quality, and so on).  Throws imageio::ImageError.
std::string EncodePage(const imageio::Page& page, imageio::FileFormat format);

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_PAGECODEC_H
