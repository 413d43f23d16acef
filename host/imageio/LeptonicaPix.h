// Ownership of Leptonica images inside the image-file layer.
#ifndef NUV_HOST_IMAGEIO_LEPTONICAPIX_H
#define NUV_HOST_IMAGEIO_LEPTONICAPIX_H

#include <leptonica/allheaders.h>

#include <memory>

namespace nuv {
namespace imageio {

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_LEPTONICAPIX_H
