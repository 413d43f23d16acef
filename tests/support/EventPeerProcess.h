// Runs the event peer program as a separate process and waits for it.
#ifndef NUV_TESTS_SUPPORT_EVENTPEERPROCESS_H
#define NUV_TESTS_SUPPORT_EVENTPEERPROCESS_H

#include <string>

// The peer's exit status, or 128 + the signal that ended it, or -1 when it
// could not be started.
int RunEventPeer(const char* mode, const std::string& eventName);

// The peer run through the shell behind `launcher`, a command prefix such
// as "runuser -u nobody --" or "env XDG_RUNTIME_DIR=/some/folder" (only
// the tests' own words and paths, which need no quoting): its exit status
// (-1 when it could not be run) and what it printed.
struct PeerOutcome {
  int status;
  std::string output;
};
PeerOutcome RunEventPeerVia(const std::string& launcher, const char* mode,
                            const std::string& eventName);

// The command line that runs the peer behind `launcher`.
std::string EventPeerCommand(const std::string& launcher, const char* mode,
                             const std::string& eventName);

// The cancel event name of the process with this id.
std::string CancelEventNameOf(long processId);

#endif  // NUV_TESTS_SUPPORT_EVENTPEERPROCESS_H
