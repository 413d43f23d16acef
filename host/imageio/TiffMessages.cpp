// What libtiff says while it works: the first error of a handle is kept for
// the message of the ImageError that follows, warnings are dropped.  The
// handlers belong to the handle, so that threads working on different
// files never see each other's messages.
#include <cstdarg>
#include <cstdio>

#include "TiffCodec.h"

namespace nuv {
namespace imageio {
namespace {

// libtiff hands over a printf format and its arguments.
__attribute__((format(printf, 4, 0))) int storeTiffError(TIFF*, void* userData, const char*,
                                                         const char* format, va_list arguments) {
  TiffFailure* failure = static_cast<TiffFailure*>(userData);
  if (failure->text[0] == '\0') {
    std::vsnprintf(failure->text, sizeof failure->text, format, arguments);
  }
  // Handled: libtiff's process-wide handler, which prints, is not called.
  return 1;
}

int IgnoreTiffWarning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

}  // namespace

TIFF* OpenTiff(const std::string& path, const char* mode, TiffFailure& failure) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) {
    std::snprintf(failure.text, sizeof failure.text, "out of memory");
    return nullptr;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options, storeTiffError, &failure);
  TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreTiffWarning, nullptr);
  TIFF* tiff = TIFFOpenExt(path.c_str(), mode, options);
  TIFFOpenOptionsFree(options);
  return tiff;
}

}  // namespace imageio
}  // namespace nuv
