// "BackgroundRemoval" as a script calls it: the module loaded into a Lua
// state of the host library, a host bitmap of the page, one call per round
// with one thread and with the default OpenMP team.
#ifndef NUV_BENCH_SCRIPTFACECASES_H
#define NUV_BENCH_SCRIPTFACECASES_H

#include <string>

#include "DocumentPage.h"

namespace bench {

// False, after saying why, when the module cannot be loaded.  Logging must
// be set up (ScriptFaceLogging) for as long as the module may log.
bool RunScriptFaceCases(const DocumentPage& page, int strength, int rounds,
                        const std::string& modulePath);

// The host's default for the module's log: off, as bkgremoval runs it.
// One per process, alive while script-face cases run.
class ScriptFaceLogging {
 public:
  ScriptFaceLogging();
  ~ScriptFaceLogging();
  ScriptFaceLogging(const ScriptFaceLogging&) = delete;
  ScriptFaceLogging& operator=(const ScriptFaceLogging&) = delete;

 private:
  struct State;
  State* m_state;
};

}  // namespace bench

#endif  // NUV_BENCH_SCRIPTFACECASES_H
