#include "Interruption.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Win32Kernel.h"

namespace nuv {
namespace host {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

std::atomic<HANDLE> g_cancelEvent{nullptr};
// Atomic, not a volatile sig_atomic_t: the workers of other threads read
// it too (a stop check between strips), and only an atomic is shared
// between threads without a race; lock-free, so the handler may set it.
std::atomic<int> g_pendingSignal{0};
void (*g_extraAction)() = nullptr;

static_assert(std::atomic<HANDLE>::is_always_lock_free, "the handler reads the handle");
static_assert(std::atomic<int>::is_always_lock_free, "the handler sets the signal");

extern "C" void OnInterruptSignal(int signalNumber) {
  int none = 0;
  g_pendingSignal.compare_exchange_strong(none, signalNumber);
  const HANDLE event = g_cancelEvent.load();
  if (event != nullptr) SetEvent(event);
  if (g_extraAction != nullptr) g_extraAction();
}

void CloseAtExit() {
  CloseCancelEvent();
}

}  // namespace

std::string CancelEventName() {
  return "Local\\IMAGEENG_CANCELED_EVENT_" + std::to_string(_getpid());
}

bool CreateCancelEvent(std::string& error) {
  if (g_cancelEvent.load() != nullptr) return true;
  const std::string name = CancelEventName();
  // Manual reset: a request stays until the module has seen and reset it.
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  if (event == nullptr) {
    error = "cannot create the cancel event " + name + ": " + std::strerror(errno);
    return false;
  }
  g_cancelEvent.store(event);
  static bool registered = false;
  if (!registered) {
    std::atexit(CloseAtExit);
    registered = true;
  }
  return true;
}

void CloseCancelEvent() noexcept {
  // The handlers must not signal a handle that is being freed.
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  for (const int signalNumber : kStopSignals) sigaddset(&blocked, signalNumber);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  const HANDLE event = g_cancelEvent.exchange(nullptr);
  if (event != nullptr) CloseHandle(event);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void InstallInterruptHandlers(void (*extraAction)()) {
  g_extraAction = extraAction;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterruptSignal;
  sigemptyset(&action.sa_mask);
  // Codec reads and writes simply go on; the work stops at its next check.
  action.sa_flags = SA_RESTART;
  for (const int signalNumber : kStopSignals) sigaction(signalNumber, &action, nullptr);
}

int PendingInterrupt() noexcept {
  return g_pendingSignal.load();
}

bool QuietInterrupt() noexcept {
  return g_pendingSignal.load() == SIGPIPE;
}

int InterruptExitStatus() noexcept {
  return 128 + g_pendingSignal.load();
}

}  // namespace host
}  // namespace nuv
