// The command's batch from its options: the inputs they name and the plan
// of their outputs, then the page steps with the options' settings, run by
// the batch driver with the pages at once that --jobs asks for (or the
// default).  Shared by bkgremoval's main and the Python module, which runs
// the command in its own process.
#ifndef NUV_BKGREMOVAL_TOOL_COMMANDBATCH_H
#define NUV_BKGREMOVAL_TOOL_COMMANDBATCH_H

#include <string>
#include <vector>

#include "BatchDriver.h"
#include "HostEngine.h"
#include "Options.h"
#include "OutputPlan.h"
#include "Report.h"
#include "StatusBoard.h"

extern "C" {
#include <lua.h>
}

namespace nuv {
namespace bkgremoval {

// The files the inputs stand for and where each result goes, with what
// came up on the way reported: inputs that stand for nothing (failed
// files), what folders held that was left out, the plan's notes.  False
// with the reason for a usage error (an output that may not be written, a
// log file among the inputs or outputs).
bool PlanCommandBatch(const Options& options, Report& report, BatchPlan& plan, std::string& error);

// Before the first job of a plan that is carried out (not a dry run):
// counts the outputs left alone and makes the output folders.  False with
// the reason when a folder cannot be made.
bool PrepareOutputs(const BatchPlan& plan, Report& report, std::string& error);

// How the states of the whitening lanes are opened (WhiteningLanes.h):
// as the calling thread's was, each lane's reporting in `style`'s manner.
struct LaneEngines {
  host::EngineOptions engine;
  host::ProgressStyle style = host::ProgressStyle::None;
};

// L: a state with the module registered whose CallBack reports to board.
// With laneEngines, a batch of several files whitens its pages side by
// side on the lanes that decode them; without, on the calling thread.
BatchResult RunCommandBatch(const std::vector<Job>& jobs, const Options& options, lua_State* L,
                            host::StatusBoard& board, Report& report,
                            const LaneEngines* laneEngines = nullptr);

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_COMMANDBATCH_H
