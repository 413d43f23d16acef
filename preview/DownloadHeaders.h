// The headers that make a browser save the whitened page under its name.
#ifndef NUV_PREVIEW_DOWNLOADHEADERS_H
#define NUV_PREVIEW_DOWNLOADHEADERS_H

#include <string>

#include "ImageIO.h"

namespace nuv {
namespace preview {

// Content-Disposition (RFC 6266) for saving as `name`: a plain ASCII
// fallback and the exact UTF-8 name.
std::string AttachmentHeader(const std::string& name);

// The Content-Type of a file format.
const char* MimeTypeOf(imageio::FileFormat format);

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_DOWNLOADHEADERS_H
