// A child process with its standard input and output on pipes, read line by
// line with a deadline, so that a test never waits forever on a child.
#ifndef NUV_TESTS_STRESS_PEERPROCESS_H
#define NUV_TESTS_STRESS_PEERPROCESS_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace stress {

class PeerProcess {
 public:
  explicit PeerProcess(const std::string& program, const std::vector<std::string>& arguments = {});
  ~PeerProcess();  // kills the child if it is still running
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  pid_t pid() const { return m_pid; }
  // The next line of output that starts with `prefix`, other lines being
  // skipped; empty once the deadline passes or the output ends.
  std::string WaitForLine(const std::string& prefix, std::chrono::seconds deadline);
  void Send(const std::string& line);
  // Waits for the child to end; its exit status, or -1 when it was killed.
  int Wait();

 private:
  std::string NextLine(std::chrono::steady_clock::time_point until);

  pid_t m_pid = -1;
  int m_input = -1;
  int m_output = -1;
  std::string m_buffered;
};

}  // namespace stress

#endif  // NUV_TESTS_STRESS_PEERPROCESS_H
