#include "PreviewServer.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "HostGuard.h"
#include "Routes.h"

namespace nuv {
namespace preview {
namespace {

constexpr std::size_t kKeepAliveRequests = 1000;
// An upload's raw bytes may carry the framing of chunks beside the file.
constexpr std::uint64_t kFramingAllowance = 64 * 1024;

// The library's default also sets SO_REUSEPORT, under which a second
// server on the same port would silently take half of the first one's
// requests; a port in use must rather be refused.  SO_REUSEADDR alone
// still lets a stopped server's port be taken again at once.
void ExclusivePortOptions(socket_t socket) {
  int yes = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// No request of the page has a body larger than an upload.
ConnectionLimits WithBodyCap(ConnectionLimits limits, std::uint64_t uploadLimit) {
  limits.pace.bodyBytes = uploadLimit + uploadLimit / 8 + kFramingAllowance;
  return limits;
}

}  // namespace

PreviewServer::PreviewServer(ServiceSettings settings, ConnectionLimits limits)
    : m_service(std::move(settings)),
      m_server(WithBodyCap(limits, m_service.settings.uploadLimit)) {
  m_server.set_keep_alive_max_count(kKeepAliveRequests);
  m_server.set_socket_options(ExclusivePortOptions);
  InstallAssetRoutes(m_server);
  InstallApiRoutes(m_server, m_service);
}

int PreviewServer::bind(const std::string& host, int port, std::string& error) {
  if (IsLoopbackListenAddress(host)) AnswerLoopbackNamesOnly();
  errno = 0;
  const int bound =
      port == 0 ? m_server.bind_to_any_port(host) : (m_server.bind_to_port(host, port) ? port : -1);
  if (bound >= 0) m_server.WidenBacklog();
  if (bound < 0) {
    error = "cannot listen on " + AddressText(host, port) +
            (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
  }
  return bound;
}

// Someone who asks for another listening address has chosen to be reached
// by other names, so the guard is only set up for loopback listeners.
void PreviewServer::AnswerLoopbackNamesOnly() {
  m_server.set_pre_routing_handler(
      [](const httplib::Request& request, httplib::Response& response) {
        if (IsLoopbackHostHeader(request.get_header_value("Host"))) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        response.status = 403;
        response.set_content(
            "This preview answers only requests addressed to this machine "
            "(localhost or 127.0.0.1).",
            "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      });
}

// The library's stop() does nothing until its accept loop runs, so a stop
// that comes between bind and that moment would be lost and the server
// would serve on.  serve() and stop() each announce themselves before they
// look at the other's flag (sequentially consistent): either serve() sees
// the stop and does not start, or stop() sees serve() and waits for the
// loop to be running (or already over) before it stops it.
bool PreviewServer::serve() {
  m_serveCalled.store(true);
  const bool served = m_stopRequested.load() || m_server.listen_after_bind();
  m_serveReturned.store(true);
  return served;
}

void PreviewServer::stop() {
  m_stopRequested.store(true);
  if (!m_serveCalled.load()) return;
  while (!m_server.is_running() && !m_serveReturned.load()) std::this_thread::yield();
  m_server.stop();
  // Serving returns once every connection has ended; those that only wait
  // for a request need not be waited for.
  m_server.CloseIdleConnections();
}

std::string AddressText(const std::string& host, int port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

}  // namespace preview
}  // namespace nuv
