// What libpng says while it works: errors are kept for the message of the
// ImageError that follows, warnings are dropped.
#include <cstdio>

#include "PngCodec.h"

namespace nuv {
namespace imageio {

void StorePngFailure(png_structp png, png_const_charp message) {
  PngFailure* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->text, sizeof failure->text, "%s", message);
  png_longjmp(png, 1);
}

void IgnorePngWarning(png_structp, png_const_charp) {}

}  // namespace imageio
}  // namespace nuv
