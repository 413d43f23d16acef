#include "GuardedServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>

namespace nuv {
namespace preview {
namespace {

using Clock = std::chrono::steady_clock;

// Set while a request is answered on this thread, when the answer ends the
// connection; the library runs a connection's handlers on its own thread.
thread_local bool t_answerCloses = false;

// The answer to a connection beyond its client's share when none of the
// client's others can make room.
const std::string& NoRoomAnswer() {
  static const std::string answer = [] {
    const std::string body =
        "{\"error\":\"Too many requests from this address at once; try again in a moment.\"}\n";
    return "HTTP/1.1 503 Service Unavailable\r\n"
           "Content-Type: application/json; charset=utf-8\r\n"
           "Content-Length: " +
           std::to_string(body.size()) +
           "\r\n"
           "Retry-After: 1\r\n"
           "Connection: close\r\n"
           "\r\n" +
           body;
  }();
  return answer;
}

// Reads and drops what the client still sends, for at most `linger`, after
// the answer has gone out; closing with unread bytes would reset the
// connection, and a reset can take the answer with it.
void DrainBeforeClosing(socket_t socket, std::chrono::milliseconds linger) {
  shutdown(socket, SHUT_WR);
  const auto deadline = Clock::now() + linger;
  std::array<char, 16 * 1024> sink;
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    pollfd watched{socket, POLLIN, 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (poll(&watched, 1, static_cast<int>(left.count())) <= 0) return;
    if (recv(socket, sink.data(), sink.size(), MSG_DONTWAIT) <= 0) return;
  }
}

}  // namespace

GuardedServer::GuardedServer(const ConnectionLimits& limits) : m_limits(limits) {
  const std::size_t threads = limits.threads;
  new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.get_header_value("Connection") == "close") t_answerCloses = true;
  });
}

bool GuardedServer::process_and_close_socket(socket_t socket) {
  PacedStream stream(socket, m_limits.pace);
  std::string client;
  int port = 0;
  stream.get_remote_ip_and_port(client, port);
  bool drain = true;
  Connections::iterator entry;
  if (Admit(entry, socket, client)) {
    drain = false;
    Serve(stream, entry, drain);
    Forget(entry);
  } else {
    const std::string& answer = NoRoomAnswer();
    send(socket, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  if (drain) DrainBeforeClosing(socket, m_limits.linger);
  shutdown(socket, SHUT_RDWR);
  close(socket);
  return true;
}

void GuardedServer::Serve(PacedStream& stream, Connections::iterator entry, bool& drain) {
  for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
    if (!stream.AwaitRequest(m_limits.keepAlive)) return;
    stream.BeginHeaders();
    t_answerCloses = false;
    bool closed = false;
    const bool answered = process_request(stream, left == 1, closed, [&](httplib::Request&) {
      SetAwaiting(entry, false);
      stream.BeginBody();
    });
    SetAwaiting(entry, true);
    if (t_answerCloses) {
      drain = true;
      return;
    }
    if (!answered || closed || stream.Broken()) return;
  }
}

bool GuardedServer::Admit(Connections::iterator& entry, socket_t socket,
                          const std::string& client) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  std::size_t open = 0;
  auto longestWaiting = m_connections.end();
  for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
    if (it->closed || it->client != client) continue;
    ++open;
    if (it->awaiting &&
        (longestWaiting == m_connections.end() || it->since < longestWaiting->since))
      longestWaiting = it;
  }
  if (open >= m_limits.connectionsPerClient) {
    if (longestWaiting == m_connections.end()) return false;
    // Its thread sees the end of the connection and lets it go.
    longestWaiting->closed = true;
    shutdown(longestWaiting->socket, SHUT_RDWR);
  }
  entry = m_connections.insert(m_connections.end(),
                               Connection{socket, client, true, false, Clock::now()});
  return true;
}

void GuardedServer::SetAwaiting(Connections::iterator entry, bool awaiting) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  entry->awaiting = awaiting;
  entry->since = Clock::now();
}

// Before the socket is closed, so that no shutdown can reach a reused
// descriptor.
void GuardedServer::Forget(Connections::iterator entry) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_connections.erase(entry);
}

void GuardedServer::WidenBacklog() {
  const socket_t listening = svr_sock_;
  if (listening != INVALID_SOCKET) ::listen(listening, SOMAXCONN);
}

void GuardedServer::CloseIdleConnections() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  for (Connection& connection : m_connections) {
    if (!connection.awaiting || connection.closed) continue;
    connection.closed = true;
    shutdown(connection.socket, SHUT_RDWR);
  }
}

}  // namespace preview
}  // namespace nuv
