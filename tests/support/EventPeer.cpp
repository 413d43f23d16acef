// A second process for the cancellation tests.
//   signal NAME          opens the event NAME and signals it, as a host's
//                        controller process does (exit 2 when it cannot open)
//   create-and-die NAME  creates NAME signalled and dies without closing it,
//                        as a crashed host leaves its event behind
//   wait NAME            creates NAME, says "ready" on stdout and waits up
//                        to 20 s for another process to signal it (exit 0
//                        when signalled, 2 when it cannot create, 4 when no
//                        signal came)
//   signal-self NAME     creates NAME, signals it through a second handle
//                        opened by name and sees the signal (exit 0)
//   folder -             prints the folder of this process's events

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "Win32Kernel.h"

namespace {

int SignalEvent(const char* name) {
  HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
  if (event == nullptr) return 2;
  const BOOL signalled = SetEvent(event);
  CloseHandle(event);
  return signalled ? 0 : 3;
}

int CreateAndDie(const char* name) {
  if (CreateEventA(nullptr, TRUE, TRUE, name) == nullptr) return 2;
  std::raise(SIGKILL);
  return 3;
}

int WaitForSignal(const char* name) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name);
  if (event == nullptr) return 2;
  std::puts("ready");
  std::fflush(stdout);
  int status = 4;
  for (int tick = 0; tick < 2000 && status != 0; ++tick) {
    if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) {
      status = 0;
    } else {
      usleep(10000);
    }
  }
  CloseHandle(event);
  return status;
}

int SignalSelf(const char* name) {
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, name);
  if (created == nullptr) return 2;
  const int opened = SignalEvent(name);
  const bool seen = WaitForSingleObject(created, 0) == WAIT_OBJECT_0;
  CloseHandle(created);
  if (opened != 0) return opened;
  return seen ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 1;
  if (std::strcmp(argv[1], "signal") == 0) return SignalEvent(argv[2]);
  if (std::strcmp(argv[1], "create-and-die") == 0) return CreateAndDie(argv[2]);
  if (std::strcmp(argv[1], "wait") == 0) return WaitForSignal(argv[2]);
  if (std::strcmp(argv[1], "signal-self") == 0) return SignalSelf(argv[2]);
  if (std::strcmp(argv[1], "folder") == 0) return std::puts(NamedEventFolder()) >= 0 ? 0 : 3;
  return 1;
}
