// The calling thread's pause and the process id.

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "Win32Kernel.h"

// Sleeps the whole time even when signals arrive: the callers rely on the
// pause (an error report must stay on screen), and a host that handles
// SIGINT would otherwise cut it short.
void Sleep(DWORD milliseconds) {
  timespec remaining;
  remaining.tv_sec = static_cast<time_t>(milliseconds / 1000u);
  remaining.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

int _getpid() {
  return static_cast<int>(getpid());
}
