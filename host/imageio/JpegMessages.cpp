// What libjpeg says while it works: the first message is kept for the
// ImageError that follows, and errors jump back instead of ending the
// process.
#include "JpegCodec.h"

namespace nuv {
namespace imageio {
namespace {

JpegErrors& ErrorsOf(j_common_ptr cinfo) {
  // The manager is the first member, as libjpeg's own examples have it.
  return *reinterpret_cast<JpegErrors*>(cinfo->err);
}

void KeepFirstMessage(j_common_ptr cinfo) {
  JpegErrors& errors = ErrorsOf(cinfo);
  if (errors.text[0] == '\0') (*cinfo->err->format_message)(cinfo, errors.text);
}

[[noreturn]] void jumpBack(j_common_ptr cinfo) {
  KeepFirstMessage(cinfo);
  std::longjmp(ErrorsOf(cinfo).jump, 1);
}

}  // namespace

jpeg_error_mgr* TakeJpegErrors(JpegErrors& errors) {
  jpeg_error_mgr* manager = jpeg_std_error(&errors.manager);
  manager->error_exit = jumpBack;
  manager->output_message = KeepFirstMessage;
  errors.text[0] = '\0';
  return manager;
}

}  // namespace imageio
}  // namespace nuv
