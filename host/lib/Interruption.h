// The host's side of stopping work: the per-process cancel event that the
// module watches, and SIGINT/SIGTERM handlers that signal it.
//
// The module looks for the event "Local\IMAGEENG_CANCELED_EVENT_<pid>" at
// every progress point of "BackgroundRemoval"; signalling it stops the run
// at its next strip.  The handlers only store: the pending signal number,
// the event's flag (SetEvent is an atomic store) and whatever the optional
// extra action does, which must be async-signal-safe too.
#ifndef NUV_HOST_LIB_INTERRUPTION_H
#define NUV_HOST_LIB_INTERRUPTION_H

#include <string>

namespace nuv {
namespace host {

// "Local\IMAGEENG_CANCELED_EVENT_" and this process's id.
std::string CancelEventName();

// Creates the event (replacing a stale one left by a dead process of the
// same id) and arranges for it to be removed at exit.  False with a reason
// when it cannot be created.
bool CreateCancelEvent(std::string& error);

// Removes the event; safe to call more than once, and at exit.
void CloseCancelEvent() noexcept;

// Installs the handlers of SIGINT and SIGTERM.  extraAction, when given,
// runs inside the handler after the event has been signalled.
void InstallInterruptHandlers(void (*extraAction)() = nullptr);

// The number of the first SIGINT or SIGTERM received, or 0.
int PendingInterrupt() noexcept;

// The exit status for an interrupted run: 128 + signal number (130, 143).
int InterruptExitStatus() noexcept;

}  // namespace host
}  // namespace nuv

#endif  // NUV_HOST_LIB_INTERRUPTION_H
