// Hostile and careless clients on raw connections: uploads far over the
// limit in chunks, clients that trickle their requests, more connections at
// once than a client's share.  The server must stay usable for the others
// and hold no more than the limit of anyone's bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PreviewServer.h"

namespace nuv {
namespace preview {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kUploadLimit = 4000;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A client connection that sends exactly the bytes it is given.
class RawConnection {
 public:
  explicit RawConnection(int port) : m_socket(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected =
        connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection() { close(m_socket); }

  bool Send(const std::string& bytes) {
    std::size_t done = 0;
    while (m_connected && done < bytes.size()) {
      const ssize_t sent = send(m_socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      done += static_cast<std::size_t>(sent);
    }
    return m_connected;
  }

  // What the server sends until it closes, or until `patience` is over.
  std::string Receive(std::chrono::milliseconds patience) {
    std::string received;
    const auto deadline = Clock::now() + patience;
    char buffer[4096];
    for (auto now = Clock::now(); m_connected && now < deadline; now = Clock::now()) {
      pollfd watched{m_socket, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      if (poll(&watched, 1, static_cast<int>(left.count()) + 1) <= 0) break;
      const ssize_t got = recv(m_socket, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    return received;
  }

  // True when the server has closed the connection within `patience`.
  bool ClosedWithin(std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    char buffer[4096];
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
      pollfd watched{m_socket, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      if (poll(&watched, 1, static_cast<int>(left.count()) + 1) <= 0) return false;
      if (recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) return true;
    }
    return false;
  }

 private:
  int m_socket;
  bool m_connected = false;
};

// "HTTP/1.1 413 Payload Too Large..." -> 413; 0 when there is no status line.
int StatusOf(const std::string& answer) {
  if (answer.compare(0, 9, "HTTP/1.1 ") != 0 || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

// The peak of this process's resident memory since the last reset, in KiB.
long PeakKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmHWM:") {
      long kilobytes = 0;
      status >> kilobytes;
      return kilobytes;
    }
  }
  return -1;
}

bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

class Connections : public ::testing::Test {
 protected:
  void TearDown() override {
    if (m_server) m_server->stop();
    if (m_serving.joinable()) m_serving.join();
  }

  void Start(ConnectionLimits limits = {}) {
    ServiceSettings settings;
    settings.uploadLimit = kUploadLimit;
    settings.pixelLimit = imageio::kDefaultPixelLimit;
    m_server = std::make_unique<PreviewServer>(settings, limits);
    std::string error;
    m_port = m_server->bind("127.0.0.1", 0, error);
    ASSERT_GT(m_port, 0) << error;
    m_serving = std::thread([this] { m_server->serve(); });
  }

  // A request of the page's own, on a fresh connection, answered in time.
  void ExpectAnsweredAtOnce(const char* when) {
    httplib::Client client("127.0.0.1", m_port);
    client.set_connection_timeout(3s);
    client.set_read_timeout(3s);
    const auto started = Clock::now();
    const auto result = client.Get("/api/info");
    ASSERT_TRUE(result) << when << ": no answer (" << httplib::to_string(result.error()) << ")";
    EXPECT_EQ(result->status, 200) << when;
    EXPECT_LT(SecondsSince(started), 2.0) << when;
  }

  int m_port = 0;
  std::unique_ptr<PreviewServer> m_server;
  std::thread m_serving;
};

std::string UploadHead(const std::string& framing) {
  return "POST /api/pages?name=big.png HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Content-Type: application/octet-stream\r\n" +
         framing + "\r\n";
}

// Bytes that a client sends on and on, in a chunked body of an upload or of
// any other request, or in a request line or header that never ends: the
// request is refused while it is read, and what lies beyond the caps is
// never held.
TEST_F(Connections, BytesBeyondTheCapsAreRefusedWithoutBeingHeld) {
  Start();
  constexpr std::size_t kFill = 64 * 1024;
  constexpr int kFills = 4096;  // 256 MiB
  const std::string chunk = "10000\r\n" + std::string(kFill, 'x') + "\r\n";
  const std::string letters(kFill, 'a');
  const struct {
    const char* what;
    std::string head;
    const std::string& fill;
    int status;  // 0: closed without an answer
    const char* message;
  } cases[] = {
      {"chunked upload", UploadHead("Transfer-Encoding: chunked\r\n"), chunk, 413,
       "larger than the upload limit of 0.004 MB"},
      {"chunked body of a request that takes none",
       "POST /api/files/0 HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n", chunk,
       400, "HTTP 400"},
      {"endless request line", "GET /", letters, 0, ""},
      {"endless header", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: ", letters, 400, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(ResetPeak());
    const long before = PeakKilobytes();
    RawConnection connection(m_port);
    ASSERT_TRUE(connection.Send(c.head)) << c.what;
    std::atomic<int> sent{0};
    std::thread sender([&] {
      while (sent < kFills && connection.Send(c.fill)) ++sent;
    });
    const std::string answer = connection.Receive(60s);
    sender.join();
    EXPECT_EQ(StatusOf(answer), c.status) << c.what << ": " << answer.substr(0, 300);
    EXPECT_NE(answer.find(c.message), std::string::npos) << c.what << ": " << answer;
    // Far below the 256 MiB that the client had the chance to send.
    EXPECT_LT(PeakKilobytes() - before, 32 * 1024) << c.what << ": " << sent << " x 64 KiB sent";
  }
  ExpectAnsweredAtOnce("after the refusals");
}

// A declared length over the limit is refused before the body is read, and
// the client still gets to read the answer while it sends on.
TEST_F(Connections, ADeclaredLengthOverTheLimitIsRefusedBeforeTheBody) {
  Start();
  RawConnection upload(m_port);
  ASSERT_TRUE(upload.Send(UploadHead("Content-Length: 100000000\r\n")));
  ASSERT_TRUE(upload.Send(std::string(64 * 1024, 'x')));
  const auto started = Clock::now();
  const std::string answer = upload.Receive(10s);
  EXPECT_LT(SecondsSince(started), 3.0);  // not after waiting for the rest
  EXPECT_EQ(StatusOf(answer), 413) << answer.substr(0, 300);
  EXPECT_NE(answer.find("larger than the upload limit"), std::string::npos);
}

// Fifty connections that send a header line every half second, as a
// slowloris does: the page's own requests are answered at once meanwhile.
TEST_F(Connections, TricklingClientsDoNotLockOthersOut) {
  Start();
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 50; ++i) {
    slow.push_back(std::make_unique<RawConnection>(m_port));
    slow.back()->Send("GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    while (trickling) {
      for (auto& connection : slow) connection->Send("X-Slow: 1\r\n");
      std::this_thread::sleep_for(500ms);
    }
  });
  const auto until = Clock::now() + 3s;
  for (int request = 0; Clock::now() < until; ++request) {
    ExpectAnsweredAtOnce(("request " + std::to_string(request)).c_str());
    std::this_thread::sleep_for(200ms);
  }
  // Ctrl-C does not wait for them either.
  const auto stopping = Clock::now();
  m_server->stop();
  m_serving.join();
  EXPECT_LT(SecondsSince(stopping), 2.0);
  trickling = false;
  trickle.join();
}

// Headers that never end, and a body that comes too slowly, lose their
// connection after the limits' time; the fast remain served.
TEST_F(Connections, ATrickleIsCutOffAfterItsTime) {
  ConnectionLimits limits;
  limits.pace.headerTime = 1s;
  limits.pace.transferTime = 1s;
  limits.pace.bytesPerSecond = 1000;
  Start(limits);
  RawConnection headers(m_port);
  RawConnection body(m_port);
  ASSERT_TRUE(headers.Send("GET /api/info HTTP/1.1\r\n"));
  ASSERT_TRUE(body.Send(UploadHead("Content-Length: 3000\r\n")));
  const auto started = Clock::now();
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    while (trickling) {
      headers.Send("X: 1\r\n");
      body.Send("x");
      std::this_thread::sleep_for(50ms);
    }
  });
  // At 20 bytes a second the body earns about a millisecond a second.
  EXPECT_TRUE(headers.ClosedWithin(6s));
  EXPECT_TRUE(body.ClosedWithin(6s));
  EXPECT_GE(SecondsSince(started), 1.0);
  trickling = false;
  trickle.join();
  ExpectAnsweredAtOnce("after the trickles");
}

// When every connection of a client is busy with a request, one more is
// answered at once with a reason instead of waiting for a thread.
TEST_F(Connections, AConnectionBeyondABusyClientsShareIsAnsweredBusy) {
  ConnectionLimits limits;
  limits.connectionsPerClient = 3;
  Start(limits);
  std::vector<std::unique_ptr<RawConnection>> uploads;
  for (int i = 0; i < 3; ++i) {
    uploads.push_back(std::make_unique<RawConnection>(m_port));
    ASSERT_TRUE(
        uploads.back()->Send(UploadHead("Content-Length: 3000\r\nConnection: close\r\n") + "xx"));
  }
  std::this_thread::sleep_for(300ms);  // their bodies are being read
  RawConnection extra(m_port);
  ASSERT_TRUE(extra.Send("GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string answer = extra.Receive(5s);
  EXPECT_EQ(StatusOf(answer), 503) << answer;
  EXPECT_NE(answer.find("Too many requests from this address at once"), std::string::npos);
  // The uploads go on and are answered.
  for (auto& upload : uploads) {
    ASSERT_TRUE(upload->Send(std::string(2998, 'x')));
    EXPECT_EQ(StatusOf(upload->Receive(5s)), 422);  // not an image
  }
}

// A client that takes its answer a trickle at a time cannot keep the
// connection's thread: the writes run out of time.
TEST(PacedStream, AnAnswerTakenATrickleAtATimeRunsOutOfTime) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int small = 4096;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Pace pace;
  pace.transferTime = 500ms;
  pace.bytesPerSecond = 100'000;
  PacedStream stream(pair[0], pace);
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    char taken[100];
    while (reading) {
      if (recv(pair[1], taken, sizeof taken, MSG_DONTWAIT) < 0) std::this_thread::yield();
      std::this_thread::sleep_for(50ms);  // 2 KB a second
    }
  });
  const std::string block(4096, 'x');
  const auto started = Clock::now();
  std::uint64_t written = 0;
  for (ssize_t sent = 0; sent >= 0 && written < 10'000'000;
       written += static_cast<std::uint64_t>(sent))
    sent = stream.write(block.data(), block.size());
  const double took = SecondsSince(started);
  reading = false;
  reader.join();
  close(pair[0]);
  close(pair[1]);
  EXPECT_TRUE(stream.Broken());
  EXPECT_GE(took, 0.5);
  EXPECT_LT(took, 5.0) << written << " bytes written";
}

}  // namespace
}  // namespace preview
}  // namespace nuv
