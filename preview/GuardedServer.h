// The HTTP library's server with its connections guarded against slow and
// greedy clients, so that one client cannot lock everyone else out.
//
// Each connection has a thread of a pool while it is open.  The library
// alone lets a client take every thread by opening connections and sending a
// header line now and then.  Here every connection reads and writes at the
// pace of a PacedStream, and a client has at most `connectionsPerClient`
// connections open at once: a new one beyond that takes the place of the
// client's connection that has waited longest for its next request (an idle
// or trickling one), or is answered 503 when all of them are busy with
// requests.  On loopback every local program is the same client, so the
// page's own requests still get through while another program hogs the
// server.
#ifndef NUV_PREVIEW_GUARDEDSERVER_H
#define NUV_PREVIEW_GUARDEDSERVER_H

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>

#include "PacedStream.h"

namespace nuv {
namespace preview {

struct ConnectionLimits {
  Pace pace;
  std::size_t connectionsPerClient = 12;
  // Threads for connections; more than one client's share, so that a
  // client at its cap still leaves room for the others.
  std::size_t threads = 32;
  // How long an open connection waits for its next request.  Stopping
  // waits for those connections too; a short wait keeps Ctrl-C quick, and
  // on this machine a new connection costs next to nothing.
  std::chrono::milliseconds keepAlive{1'000};
  // After a response that leaves part of a request unread (a refused
  // upload), the rest is read and dropped for this long before the
  // connection closes, so that the client gets to read the answer instead
  // of a reset.
  std::chrono::milliseconds linger{1'000};
};

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(const ConnectionLimits& limits);

  // After binding: lets the system queue as many new connections as it
  // allows, where the library asks for 5, so that a burst of connections
  // is not dropped and retried a second later.
  void WidenBacklog();

  // Ends the connections that wait for a request; for a quick stop.
  void CloseIdleConnections();

 private:
  struct Connection {
    socket_t socket;
    std::string client;  // the peer's address
    bool awaiting = true;
    bool closed = false;  // shut down to make room
    std::chrono::steady_clock::time_point since;
  };
  using Connections = std::list<Connection>;

  bool process_and_close_socket(socket_t socket) override;
  // Registers a connection; false when the client has no room left.
  bool Admit(Connections::iterator& entry, socket_t socket, const std::string& client);
  void SetAwaiting(Connections::iterator entry, bool awaiting);
  void Forget(Connections::iterator entry);
  void Serve(PacedStream& stream, Connections::iterator entry, bool& lingerAtEnd);

  const ConnectionLimits m_limits;
  std::mutex m_mutex;  // guards m_connections and every shutdown of their sockets
  Connections m_connections;
};

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_GUARDEDSERVER_H
