// One call into the codecs, with their diagnostics collected instead of
// printed.  Leptonica reports through a handler; the codec libraries under
// it (libpng, libjpeg) print to standard error directly, so standard error
// is pointed at a scratch file for the duration of the session.
//
// Sessions are serialised by one process-wide lock: codec state and
// standard error are shared by all threads.
#ifndef NUV_HOST_IMAGEIO_CODECSESSION_H
#define NUV_HOST_IMAGEIO_CODECSESSION_H

#include <mutex>
#include <string>

namespace nuv {
namespace imageio {

class CodecSession {
 public:
  CodecSession();
  ~CodecSession();
  CodecSession(const CodecSession&) = delete;
  CodecSession& operator=(const CodecSession&) = delete;

  // The most telling diagnostic collected so far, without the libraries'
  // own prefixes, e.g. "Premature end of JPEG file"; empty when none.
  // Ends the capture of standard error.
  std::string reason();

 private:
  void restoreStandardError() noexcept;

  std::unique_lock<std::mutex> m_lock;
  int m_savedStderr = -1;
  int m_scratch = -1;
  std::string m_codecText;
};

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_CODECSESSION_H
