// The host's stop request: a named event per process, looked up afresh on
// every check so that an event the host creates in mid-run is still found.

#include <sstream>
#include <string>

#include "OutputStuff.h"
#include "Win32Kernel.h"

namespace {

// "Local\IMAGEENG_CANCELED_EVENT_" and this process's id in decimal.
std::string ComposeCancelEventName(int processId) {
  std::ostringstream name;
  name << "Local\\IMAGEENG_CANCELED_EVENT_" << processId;
  return name.str();
}

// The name, composed once per thread and process id (a forked child has
// its own).  Checks are made with the strip loop's status lock held while
// the other workers stream pages through memory, and composing the name
// there took 20-30 us a check, against well under 1 us to look it up.
// Throws std::bad_alloc.
const std::string& CancelEventName() {
  thread_local int namedProcess = 0;
  thread_local std::string name;
  const int processId = _getpid();
  if (processId != namedProcess) {
    name = ComposeCancelEventName(processId);
    namedProcess = processId;
  }
  return name;
}

}  // namespace

// A missing event, one we may not open and a failed test all mean "go on".
// The signal is consumed, whatever reset mode the host chose, so that each
// request stops one run.  No handle stays open after the check.
bool Canceled() {
  const std::string* name = nullptr;
  try {
    name = &CancelEventName();
  } catch (...) {
    return false;
  }
  HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, name->c_str());
  if (event == nullptr) return false;
  if (WaitForSingleObject(event, 0) != WAIT_OBJECT_0) {
    CloseHandle(event);
    return false;
  }
  LogCanceledLine(name->c_str());
  ResetEvent(event);
  CloseHandle(event);
  return true;
}
