// One client connection as the HTTP library reads and writes it, with
// deadlines.  The library's own socket stream only bounds each single wait,
// so a client that sends a byte every few seconds, or takes a response a byte
// at a time, holds a server thread for as long as it likes.  Here a
// request's line and headers must arrive within a time and a size, its body
// and the response must move at a minimum pace, and a body has a size cap
// whatever its transfer encoding, so that the bytes a client sends never
// pile up in memory beyond that cap.
#ifndef NUV_PREVIEW_PACEDSTREAM_H
#define NUV_PREVIEW_PACEDSTREAM_H

#include <httplib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>

namespace nuv {
namespace preview {

struct Pace {
  // A request's line and headers, from their first byte.
  std::chrono::milliseconds headerTime{10'000};
  std::size_t headerBytes = 64 * 1024;
  // A body or a response gets this long, and one more second for every
  // bytesPerSecond it has moved, so that a large upload or download on a
  // slow network still goes through while a trickle does not.
  std::chrono::milliseconds transferTime{10'000};
  std::uint64_t bytesPerSecond = 64 * 1024;
  // The raw bytes of one body, framing included.
  std::uint64_t bodyBytes = std::numeric_limits<std::uint64_t>::max();
  // The longest single wait for the socket.
  std::chrono::milliseconds waitTime{5'000};
};

class PacedStream final : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  // The socket stays the caller's; it is read and written, never closed.
  PacedStream(socket_t socket, const Pace& pace);

  // Between requests: true when bytes (or the end of the connection) are
  // there within `idle`.
  bool AwaitRequest(std::chrono::milliseconds idle);
  // The reads from here on belong to a request's line and headers...
  void BeginHeaders();
  // ...and from here on to its body.
  void BeginBody();
  // A read or write missed its deadline, passed a cap or failed: the bytes
  // on the connection no longer line up with requests.
  bool Broken() const { return m_broken; }

  bool is_readable() const override;
  bool is_writable() const override;
  // Blocks until at least one byte, the end of the connection (0) or a
  // deadline, cap or error (-1).
  ssize_t read(char* data, size_t size) override;
  // Writes part or all of `data`; -1 on a deadline or error.
  ssize_t write(const char* data, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return m_socket; }

 private:
  enum class Phase { Headers, Body };

  Clock::time_point ReadDeadline() const;
  Clock::time_point WriteDeadline() const;
  std::uint64_t ReadCap() const;
  // Waits for `events` on the socket until the deadline (and no longer than
  // one waitTime); false on a timeout or a failed wait.
  bool WaitFor(short events, Clock::time_point deadline) const;
  ssize_t Fail();

  socket_t m_socket;
  Pace m_pace;
  Phase m_phase = Phase::Headers;
  Clock::time_point m_phaseStart;
  std::uint64_t m_phaseBytes = 0;  // handed to the library in this phase
  bool m_writing = false;          // a response is being written
  Clock::time_point m_writeStart;
  std::uint64_t m_written = 0;
  bool m_broken = false;
  std::array<char, 16 * 1024> m_buffer{};
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
};

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_PACEDSTREAM_H
