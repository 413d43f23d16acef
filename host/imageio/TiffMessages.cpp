// Opening libtiff handles.  What libtiff says while it works: the first
// error of a handle is kept for the message of the ImageError that follows,
// warnings are dropped.  The handlers belong to the handle, so that threads
// working on different files never see each other's messages.
#include <sys/types.h>

#include <cstdarg>
#include <cstdint>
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

FILE* StreamOf(thandle_t handle) {
  return static_cast<FILE*>(handle);
}

tmsize_t ReadStream(thandle_t handle, void* buffer, tmsize_t size) {
  if (size <= 0) return 0;
  return static_cast<tmsize_t>(
      std::fread(buffer, 1, static_cast<std::size_t>(size), StreamOf(handle)));
}

tmsize_t WriteStream(thandle_t handle, void* buffer, tmsize_t size) {
  if (size <= 0) return 0;
  return static_cast<tmsize_t>(
      std::fwrite(buffer, 1, static_cast<std::size_t>(size), StreamOf(handle)));
}

toff_t SeekStream(thandle_t handle, toff_t offset, int whence) {
  FILE* stream = StreamOf(handle);
  if (offset > static_cast<toff_t>(INT64_MAX) ||
      fseeko(stream, static_cast<off_t>(offset), whence) != 0) {
    return static_cast<toff_t>(-1);
  }
  const off_t position = ftello(stream);
  return position < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(position);
}

// The stream stays its owner's.
int KeepStream(thandle_t) {
  return 0;
}

toff_t SizeOfStream(thandle_t handle) {
  FILE* stream = StreamOf(handle);
  const off_t position = ftello(stream);
  if (position < 0 || fseeko(stream, 0, SEEK_END) != 0) return 0;
  const off_t end = ftello(stream);
  fseeko(stream, position, SEEK_SET);
  return end < 0 ? 0 : static_cast<toff_t>(end);
}

int NoMapping(thandle_t, void**, toff_t*) {
  return 0;
}

void NoUnmapping(thandle_t, void*, toff_t) {}

TIFFOpenOptions* HandlerOptions(TiffFailure& failure) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) {
    std::snprintf(failure.text, sizeof failure.text, "out of memory");
    return nullptr;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options, storeTiffError, &failure);
  TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreTiffWarning, nullptr);
  return options;
}

}  // namespace

TIFF* OpenTiffStream(FILE* stream, const std::string& name, const char* mode,
                     TiffFailure& failure) {
  TIFFOpenOptions* options = HandlerOptions(failure);
  if (options == nullptr) return nullptr;
  TIFF* tiff = TIFFClientOpenExt(name.c_str(), mode, stream, ReadStream, WriteStream, SeekStream,
                                 KeepStream, SizeOfStream, NoMapping, NoUnmapping, options);
  TIFFOpenOptionsFree(options);
  return tiff;
}

TIFF* OpenTiff(const std::string& path, const char* mode, TiffFailure& failure) {
  TIFFOpenOptions* options = HandlerOptions(failure);
  if (options == nullptr) return nullptr;
  TIFF* tiff = TIFFOpenExt(path.c_str(), mode, options);
  TIFFOpenOptionsFree(options);
  return tiff;
}

}  // namespace imageio
}  // namespace nuv
