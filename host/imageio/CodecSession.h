// One call into the codecs, with their diagnostics collected instead of
// printed.  Leptonica reports through a handler; the codec libraries under
// it (libpng, libjpeg, libtiff) print to `stderr` directly, so the first
// session puts a stream of its own in the place of `stderr`: what a thread
// writes there while it runs a session is kept for that session, and what
// any other thread writes goes straight to file descriptor 2.  Nothing is
// redirected at the descriptor level, so threads that write to standard
// error at the same time (progress, logging) are never swallowed.
//
// Sessions are serialised by one process-wide lock: Leptonica keeps a few
// process-wide settings, and its codecs are not relied upon to be reentrant.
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
  // Ends the capture.
  std::string reason();

 private:
  void endCapture() noexcept;

  std::unique_lock<std::mutex> m_lock;
  std::string m_codecText;
  bool m_capturing = false;
};

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_CODECSESSION_H
