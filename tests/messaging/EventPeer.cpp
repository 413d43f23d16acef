// A second process for the cancellation tests.
//   signal NAME          opens the event NAME and signals it, as a host's
//                        controller process does (exit 2 when it cannot open)
//   create-and-die NAME  creates NAME signalled and dies without closing it,
//                        as a crashed host leaves its event behind

#include <csignal>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 1;
  if (std::strcmp(argv[1], "signal") == 0) return SignalEvent(argv[2]);
  if (std::strcmp(argv[1], "create-and-die") == 0) return CreateAndDie(argv[2]);
  return 1;
}
