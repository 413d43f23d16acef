// How the module talks to its host while a script function runs: status
// strings through the script's global CallBack, the per-process cancel
// event, progress reports, and error output to stderr and the shared logger.
//
// None of these functions throws or raises a Lua error.  The ones that take a
// lua_State leave its stack as they found it.  During the parallel strip loop
// every call that touches the Lua state or the progress state is made under
// the loop's status lock; these functions take no lock themselves.
#ifndef IMAGEENGINE_OUTPUTSTUFF_H
#define IMAGEENGINE_OUTPUTSTUFF_H

#include <log4cplus/loglevel.h>

#include <sstream>

#include "CommonLogger.h"

extern "C" {
#include <lua.h>
}

// Writes one line to the shared logger at level (DEBUG_LOG_LEVEL or
// ERROR_LOG_LEVEL), with the source position of the statement.  pieces is a
// chain for operator<<, e.g. "Error:" << message.  The level is tested first
// and the text is composed only when the line will be written; the logger is
// fetched for each use and released at once, never kept.  Nothing escapes:
// a line that cannot be composed or written is dropped.
#define NUV_LOG_LINE(level, pieces)                                            \
  do {                                                                         \
    try {                                                                      \
      if (CommonLogger().isEnabledFor(level)) {                                \
        std::ostringstream nuvLogText;                                         \
        nuvLogText << pieces;                                                  \
        CommonLogger().forcedLog(level, nuvLogText.str(), __FILE__, __LINE__); \
      }                                                                        \
    } catch (...) {                                                            \
    }                                                                          \
  } while (false)

// The log lines of OutputError and Canceled, written here so that they carry
// this header's position, where the host expects those statements.
inline void LogErrorLine(const char* message) {
  NUV_LOG_LINE(log4cplus::ERROR_LOG_LEVEL, "Error:" << message);
}
inline void LogCanceledLine(const char* eventName) {
  NUV_LOG_LINE(log4cplus::DEBUG_LOG_LEVEL, "Canceled() :" << eventName);
}

// Size of every message buffer, terminating NUL included.
constexpr unsigned int MESSAGE_BUFFER_SIZE = 2000;

// "Error:" + message on stderr and at ERROR_LOG_LEVEL in the log, then a
// pause of 500 ms, whether the log took the line or not.
void OutputError(const char* message);

// Bounded append into a MESSAGE_BUFFER_SIZE buffer (strlcat contract).
// Returns the length the combined text would have had; MESSAGE_BUFFER_SIZE
// or more means it was cut.
unsigned int AppendMessage(char* dst, const char* src);

// Runs the chunk CallBack('message') in L; whatever happens, the stack top is
// restored.  A message that does not fit is reported with "String too long".
void RunCallBack(lua_State* L, const char* message);

void CallBackOK(const char* functionName, lua_State* L);    // name:OK
void CallBackFail(const char* functionName, lua_State* L);  // name:FAIL
void CallBackUnsupportedFormat(lua_State* L);  // BackgroundRemoval:FAIL - Only RGB or Gray ...
void CallBackFalse(lua_State* L);              // BackgroundRemoval:FALSE

// True when this process's cancel event exists and is signalled; consumes
// the signal.
bool Canceled();

// False when a stop was requested.  Otherwise sends BackgroundRemoval:%percent
// when percent changed or the same figure is at least 10 s old, and returns
// true.  Its state lives as long as the process.
bool ReportProgress(lua_State* L, int percent);

#endif  // IMAGEENGINE_OUTPUTSTUFF_H
