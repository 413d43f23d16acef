/*
 * Starts a program with its standard output and standard error on two pipes and collects what it
 * writes. Both pipes are read in one polling loop, so the program cannot block on a full one while
 * the other is waited for. Once both have ended, or the deadline has passed, the process is reaped
 * and its exit status or signal recorded.
 */
#include "ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace hostile {
namespace {

// Reads what is there from the open pipes; false once both are closed.
bool Pump(int (&pipes)[2], std::string* (&sinks)[2], int timeoutMs) {
  pollfd ready[2];
  nfds_t count = 0;
  int owner[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    if (pipes[i] < 0) continue;
    ready[count] = {pipes[i], POLLIN, 0};
    // With standard output already closed, standard error sits at ready[0], and owner[0] = 1 leads
    // back to its pipe and sink.
    owner[count++] = i;
  }
  if (count == 0) return false;
  // A timeout is not the end: returning true lets the caller check its deadline and poll again.
  if (poll(ready, count, timeoutMs) <= 0) return true;
  for (nfds_t i = 0; i < count; ++i) {
    if ((ready[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char chunk[4096];
    const ssize_t got = read(ready[i].fd, chunk, sizeof chunk);
    const int which = owner[i];
    if (got <= 0) {
      close(pipes[which]);
      pipes[which] = -1;
    } else {
      sinks[which]->append(chunk, static_cast<std::size_t>(got));
    }
  }
  return true;
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, std::chrono::seconds deadline) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or read would not report end of file after the program
  // exits and the loop would run until the deadline.
  close(out[1]);
  close(err[1]);
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);

  ProgramRun run;
  int pipes[2] = {out[0], err[0]};
  std::string* sinks[2] = {&run.out, &run.err};
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (Pump(pipes, sinks, 100)) {
    if (std::chrono::steady_clock::now() > until) {
      run.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
  }
  for (int fd : pipes) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  // Reaps a killed child too; SIGKILL then lands in signal and exitStatus stays -1.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

}  // namespace hostile
