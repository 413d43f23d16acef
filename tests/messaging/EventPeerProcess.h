// Runs the event peer program as a separate process and waits for it.
#ifndef NUV_TESTS_MESSAGING_EVENTPEERPROCESS_H
#define NUV_TESTS_MESSAGING_EVENTPEERPROCESS_H

#include <string>

// The peer's exit status, or 128 + the signal that ended it, or -1 when it
// could not be started.
int RunEventPeer(const char* mode, const std::string& eventName);

// The cancel event name of the process with this id.
std::string CancelEventNameOf(long processId);

#endif  // NUV_TESTS_MESSAGING_EVENTPEERPROCESS_H
