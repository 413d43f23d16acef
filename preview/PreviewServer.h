// The HTTP server of the preview: binds, serves the page and its requests
// on a pool of threads, and stops on request from another thread.
#ifndef NUV_PREVIEW_PREVIEWSERVER_H
#define NUV_PREVIEW_PREVIEWSERVER_H

#include <httplib.h>

#include <atomic>
#include <string>

#include "GuardedServer.h"
#include "PreviewService.h"

namespace nuv {
namespace preview {

class PreviewServer {
 public:
  explicit PreviewServer(ServiceSettings settings, ConnectionLimits limits = {});
  PreviewServer(const PreviewServer&) = delete;
  PreviewServer& operator=(const PreviewServer&) = delete;

  // Listens on host:port (port 0: a free one).  The port, or -1 with a
  // reason when the address cannot be listened on.
  int bind(const std::string& host, int port, std::string& error);
  // Serves until stop(); false when serving failed.
  bool serve();
  // From any thread, before or while serve() runs; serve() returns soon
  // after, or at once when it had not started yet.
  void stop();

 private:
  void AnswerLoopbackNamesOnly();

  PreviewService m_service;
  GuardedServer m_server;
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_serveCalled{false};
  std::atomic<bool> m_serveReturned{false};
};

// "http://127.0.0.1:8080/", with brackets around an IPv6 host.
std::string AddressText(const std::string& host, int port);

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_PREVIEWSERVER_H
