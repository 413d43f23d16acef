// Progress of "BackgroundRemoval" for the host script, and the stop check
// that goes with it.

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <charconv>
#include <cstring>

#include "FunctionStatuses.h"
#include "OutputStuff.h"
#include "ProgressClock.h"

namespace {

using boost::posix_time::ptime;

ptime UniversalTime() {
  return boost::posix_time::microsec_clock::universal_time();
}

// Lives as long as the process, across runs.  The callers serialise every
// call under the strip loop's status lock, so it has no lock of its own.
struct ProgressState {
  int lastPercent = -1;
  char lastFunction[MESSAGE_BUFFER_SIZE] = "BackgroundRemoval";  // of the last text sent
  bool timeSet = false;  // false until the first call past the stop check
  ptime lastReportTime;
};

ProgressState progressState;
nuv::ProgressClock progressClock = &UniversalTime;

// The clock is not expected to fail; if it does, false, and the caller acts
// as if no time had passed.  No exception may reach the worker threads.
bool ReadClock(ptime& now) {
  try {
    now = progressClock();
    return !now.is_special();
  } catch (...) {
    return false;
  }
}

// A figure already sent goes out again once it is 10 whole seconds old.  A
// clock set back gives a negative age: the figure waits until the clock has
// passed the last report by 10 seconds again.
bool RepeatIsDue() {
  ptime now;
  if (!progressState.timeSet || !ReadClock(now)) return false;
  return (now - progressState.lastReportTime).total_seconds() > 9;
}

bool IsLastFunction(const char* functionName) {
  return std::strncmp(progressState.lastFunction, functionName, MESSAGE_BUFFER_SIZE) == 0;
}

void SetLastFunction(const char* functionName) {
  progressState.lastFunction[0] = '\0';
  AppendMessage(progressState.lastFunction, functionName);
}

void SendProgress(const char* functionName, lua_State* L, int percent) {
  char text[MESSAGE_BUFFER_SIZE] = "";
  AppendMessage(text, functionName);
  AppendMessage(text, ":%");
  char digits[16];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits - 1, percent);
  *end.ptr = '\0';
  AppendMessage(text, digits);
  RunCallBack(L, text);
}

// Takes the time of a report; a failed reading keeps the previous one.
void StampReportTime() {
  ptime now;
  if (!ReadClock(now)) return;
  progressState.lastReportTime = now;
  progressState.timeSet = true;
}

}  // namespace

bool ReportProgress(lua_State* L, int percent) {
  return ReportProgressOf("BackgroundRemoval", L, percent);
}

bool ReportProgressOf(const char* functionName, lua_State* L, int percent) {
  if (Canceled()) return false;
  if (!progressState.timeSet) StampReportTime();
  const bool sameText = percent == progressState.lastPercent && IsLastFunction(functionName);
  if (sameText && !RepeatIsDue()) return true;
  SendProgress(functionName, L, percent);
  progressState.lastPercent = percent;
  SetLastFunction(functionName);
  // The age of a report counts from the end of its delivery, so a slow
  // CallBack does not bring the next repeat forward.
  StampReportTime();
  return true;
}

namespace nuv {

void SetProgressClock(ProgressClock clock) {
  progressClock = clock != nullptr ? clock : &UniversalTime;
}

void ResetProgressState() {
  progressState = ProgressState();
}

}  // namespace nuv
