// The host's side of stopping work: the per-process cancel event that the
// module watches, and the handlers of SIGINT, SIGTERM, SIGHUP and SIGPIPE
// that signal it.  SIGHUP (the terminal went away) stops the work as
// SIGTERM does; SIGPIPE (the reader of standard output or of a FIFO went
// away, as with `| head`) stops it quietly instead of killing the process,
// so that no temporary file and no event is left behind.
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

// Installs the handlers of the four signals.  extraAction, when given,
// runs inside the handler after the event has been signalled.
void InstallInterruptHandlers(void (*extraAction)() = nullptr);

// The number of the first of those signals received, or 0.
int PendingInterrupt() noexcept;

// True when the work stops because its reader went away: nothing more is
// said about it (there may be nobody to read it).
bool QuietInterrupt() noexcept;

// The exit status for an interrupted run: 128 + signal number (130 SIGINT,
// 143 SIGTERM, 129 SIGHUP, 141 SIGPIPE).
int InterruptExitStatus() noexcept;

}  // namespace host
}  // namespace nuv

#endif  // NUV_HOST_LIB_INTERRUPTION_H
