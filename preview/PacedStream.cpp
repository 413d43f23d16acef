/*
 * Every wait goes through poll with a deadline, and the socket calls themselves never block. A
 * phase call resets the read clock and byte count, reads then add the bytes they hand over, and
 * that count feeds both the cap and the next deadline. Writes keep a clock of their own, which the
 * first write after a read starts. One receive buffer serves headers and bodies alike, so bytes
 * that arrive early wait there for the next phase.
 */
#include "PacedStream.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nuv {
namespace preview {
namespace {

using std::chrono::milliseconds;

// The extra time that `bytes` have earned at `bytesPerSecond`.
milliseconds Earned(std::uint64_t bytes, std::uint64_t bytesPerSecond) {
  // A pace of zero earns no extra time and would otherwise divide by zero.
  if (bytesPerSecond == 0) return milliseconds(0);
  // Whole seconds and the remainder are scaled apart so that a huge byte count does not overflow:
  // 98304 bytes at 65536 per second give 1000 + 500 ms.
  const std::uint64_t ms =
      bytes / bytesPerSecond * 1000 + bytes % bytesPerSecond * 1000 / bytesPerSecond;
  // The ceiling, about 35 years, still fits when added to a 64-bit nanosecond clock.
  return milliseconds(static_cast<milliseconds::rep>(std::min<std::uint64_t>(ms, 1ULL << 40)));
}

void AddressOf(bool peer, socket_t socket, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  const int got =
      peer ? getpeername(socket, generic, &length) : getsockname(socket, generic, &length);
  char host[NI_MAXHOST] = "";
  char service[NI_MAXSERV] = "";
  if (got != 0 || getnameinfo(generic, length, host, sizeof host, service, sizeof service,
                              NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    ip.clear();
    port = -1;
    return;
  }
  ip = host;
  port = std::atoi(service);
}

}  // namespace

PacedStream::PacedStream(socket_t socket, const Pace& pace)
    : m_socket(socket), m_pace(pace), m_phaseStart(Clock::now()) {}

bool PacedStream::AwaitRequest(milliseconds idle) {
  // Part of the next request may already have been received with the last one, and poll would not
  // report it.
  if (m_begin < m_end) return true;
  return WaitFor(POLLIN, Clock::now() + idle);
}

void PacedStream::BeginHeaders() {
  m_phase = Phase::Headers;
  m_phaseStart = Clock::now();
  m_phaseBytes = 0;
}

// Keeps the buffer, since the body's first bytes often arrive together with the headers.
void PacedStream::BeginBody() {
  m_phase = Phase::Body;
  m_phaseStart = Clock::now();
  m_phaseBytes = 0;
}

PacedStream::Clock::time_point PacedStream::ReadDeadline() const {
  if (m_phase == Phase::Headers) return m_phaseStart + m_pace.headerTime;
  return m_phaseStart + m_pace.transferTime + Earned(m_phaseBytes, m_pace.bytesPerSecond);
}

PacedStream::Clock::time_point PacedStream::WriteDeadline() const {
  return m_writeStart + m_pace.transferTime + Earned(m_written, m_pace.bytesPerSecond);
}

std::uint64_t PacedStream::ReadCap() const {
  return m_phase == Phase::Headers ? m_pace.headerBytes : m_pace.bodyBytes;
}

bool PacedStream::WaitFor(short events, Clock::time_point deadline) const {
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    // Rounded up, because a last fraction of a millisecond would become a zero timeout and give up
    // early.
    const auto left = std::chrono::ceil<milliseconds>(deadline - now);
    const auto wait = std::min(left, m_pace.waitTime);
    pollfd watched{m_socket, events, 0};
    const int ready = poll(&watched, 1, static_cast<int>(wait.count()));
    // A hang-up or error counts as ready: the next recv or send reports it.
    if (ready > 0) return true;
    // The wait may have ended at waitTime with the deadline still ahead; this counts as a timeout
    // too.
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

ssize_t PacedStream::Fail() {
  m_broken = true;
  return -1;
}

bool PacedStream::is_readable() const {
  return m_begin < m_end || WaitFor(POLLIN, ReadDeadline());
}

bool PacedStream::is_writable() const {
  // Before the first write there is no start time to count from, so the allowance runs from now.
  const auto deadline = m_writing ? WriteDeadline() : Clock::now() + m_pace.transferTime;
  return WaitFor(POLLOUT, deadline);
}

ssize_t PacedStream::read(char* data, size_t size) {
  m_writing = false;
  if (size == 0) return 0;
  const std::uint64_t cap = ReadCap();
  // Fails on the read after the cap is reached, even if the client has nothing more to send.
  if (m_phaseBytes >= cap) return Fail();
  while (m_begin == m_end) {
    if (!WaitFor(POLLIN, ReadDeadline())) return Fail();
    // Readiness can be gone by the time of the call; a blocking recv would then outlast the
    // deadline.
    const ssize_t received = recv(m_socket, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
    if (received == 0) return 0;
    if (received < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return Fail();
    }
    m_begin = 0;
    m_end = static_cast<std::size_t>(received);
  }
  // With a cap of 65536, 65000 bytes counted and 1000 buffered, a read of 4096 gets 536.
  const std::size_t count = static_cast<std::size_t>(
      std::min<std::uint64_t>({size, m_end - m_begin, cap - m_phaseBytes}));
  std::memcpy(data, m_buffer.data() + m_begin, count);
  m_begin += count;
  m_phaseBytes += count;
  return static_cast<ssize_t>(count);
}

ssize_t PacedStream::write(const char* data, size_t size) {
  if (!m_writing) {
    m_writing = true;
    m_writeStart = Clock::now();
    m_written = 0;
  }
  if (size == 0) return 0;
  for (;;) {
    if (!WaitFor(POLLOUT, WriteDeadline())) return Fail();
    // Without MSG_NOSIGNAL, a client that has closed the connection would raise SIGPIPE, which by
    // default ends the process.
    const ssize_t sent = send(m_socket, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      m_written += static_cast<std::uint64_t>(sent);
      return sent;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Fail();
  }
}

void PacedStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  AddressOf(true, m_socket, ip, port);
}

void PacedStream::get_local_ip_and_port(std::string& ip, int& port) const {
  AddressOf(false, m_socket, ip, port);
}

}  // namespace preview
}  // namespace nuv
