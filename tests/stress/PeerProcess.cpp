/*
 * Runs a child on two pipes and exchanges text lines with it. WaitForLine takes lines from
 * NextLine, which keeps whatever was read past a newline in m_buffered for the next call. Wait
 * reaps the child and resets the pid, so the destructor kills and reaps only a child that has not
 * been waited for; a caller that needs the pid later copies it before Wait.
 */
#include "PeerProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace stress {

PeerProcess::PeerProcess(const std::string& program, const std::vector<std::string>& arguments) {
  int toChild[2];
  int fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  // If the child kept the write end of its own input, it would never see end of file there.
  posix_spawn_file_actions_addclose(&actions, toChild[1]);
  posix_spawn_file_actions_addclose(&actions, fromChild[0]);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int failed = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends: while it held fromChild[1], read would not report the end
  // of output after the child exits.
  close(toChild[0]);
  close(fromChild[1]);
  m_input = toChild[1];
  m_output = fromChild[0];
  if (failed != 0) {
    m_pid = -1;
    throw std::runtime_error("cannot start " + program);
  }
}

PeerProcess::~PeerProcess() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  if (m_input >= 0) close(m_input);
  if (m_output >= 0) close(m_output);
}

std::string PeerProcess::NextLine(std::chrono::steady_clock::time_point until) {
  for (;;) {
    const std::size_t end = m_buffered.find('\n');
    if (end != std::string::npos) {
      std::string line = m_buffered.substr(0, end);
      // From "paused\nout" this returns "paused" and leaves "out" until the rest of that line
      // arrives.
      m_buffered.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd ready{m_output, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the time left is worked out anew from
    // the fixed end point.
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[512];
    const ssize_t got = read(m_output, chunk, sizeof chunk);
    if (got <= 0) return {};
    m_buffered.append(chunk, static_cast<std::size_t>(got));
  }
}

std::string PeerProcess::WaitForLine(const std::string& prefix, std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // All skipped lines share one end point, so a chatty child cannot extend the deadline.
    std::string line = NextLine(until);
    if (line.empty() || line.rfind(prefix, 0) == 0) return line;
  }
}

void PeerProcess::Send(const std::string& line) {
  const std::string text = line + "\n";
  if (write(m_input, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot write to the child");
  }
}

int PeerProcess::Wait() {
  int status = 0;
  if (waitpid(m_pid, &status, 0) != m_pid) return -1;
  // The id may be reused once the child is reaped, so the destructor must not signal it.
  m_pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace stress
