/*
 * Runs the program named by NUV_TEST_EVENT_PEER and blocks until it ends. RunEventPeer spawns it
 * directly and reports only a status, while RunEventPeerVia goes through a shell and also collects
 * standard output.
 */
#include "EventPeerProcess.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

int RunEventPeer(const char* mode, const std::string& eventName) {
  char program[] = NUV_TEST_EVENT_PEER;
  std::string modeArgument = mode;
  std::string nameArgument = eventName;
  // The argument array takes pointers to mutable characters, hence the local copies of the
  // constant inputs.
  char* argv[] = {program, &modeArgument[0], &nameArgument[0], nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    // A signal that interrupts the wait does not mean the child has ended, so the wait is
    // repeated.
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A peer killed by SIGKILL, signal 9, yields 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string CancelEventNameOf(long processId) {
  return "Local\\IMAGEENG_CANCELED_EVENT_" + std::to_string(processId);
}

std::string EventPeerCommand(const std::string& launcher, const char* mode,
                             const std::string& eventName) {
  return launcher + " " + NUV_TEST_EVENT_PEER + " " + mode + " " + eventName;
}

PeerOutcome RunEventPeerVia(const std::string& launcher, const char* mode,
                            const std::string& eventName) {
  FILE* peer = popen(EventPeerCommand(launcher, mode, eventName).c_str(), "r");
  if (peer == nullptr) return {-1, ""};
  PeerOutcome outcome{-1, ""};
  char buffer[256];
  // Reading to the end before closing keeps the peer from blocking on a full pipe.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, peer)) != 0;) {
    outcome.output.append(buffer, got);
  }
  const int status = pclose(peer);
  if (status != -1 && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  return outcome;
}
