// bkgremoval: whitens the paper background of scanned pages, file by file,
// through the script functions of the background-removal module.
#include <log4cplus/initializer.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "CommandBatch.h"
#include "HostEngine.h"
#include "Interruption.h"
#include "OpenMpWaiting.h"
#include "Options.h"
#include "OutputPlan.h"
#include "Report.h"
#include "StandardInput.h"
#include "StatusBoard.h"

namespace {

using namespace nuv;

// A batch that ran to its end with failed files gives 1, bad arguments or a plan that cannot be
// carried out 2, and a failure while setting up 3; an interrupted batch has a status of its own.
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStartUp = 3;

// Flushes standard output first, so that lines already printed there come before the message, and
// hands the status back for the caller to return.
int Fail(int status, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "bkgremoval: %s\n", message.c_str());
  return status;
}

// Quiet wins over any progress choice. Auto leaves the switch and draws a bar only when standard
// error is a terminal, so a redirected log gets none.
host::ProgressStyle ChooseStyle(const bkgremoval::Options& options) {
  if (options.quiet) return host::ProgressStyle::None;
  switch (options.progress) {
    case bkgremoval::ProgressChoice::Bar:
      return host::ProgressStyle::Bar;
    case bkgremoval::ProgressChoice::Lines:
      return host::ProgressStyle::Lines;
    case bkgremoval::ProgressChoice::None:
      return host::ProgressStyle::None;
    case bkgremoval::ProgressChoice::Auto:
      break;
  }
  return isatty(STDERR_FILENO) ? host::ProgressStyle::Bar : host::ProgressStyle::None;
}

// stoppedOutput: empty when the stop came after the last output was written.
int Interrupted(bkgremoval::Report& report, const std::string& stoppedOutput) {
  // A quiet interrupt skips the message but keeps the exit status.
  if (host::QuietInterrupt()) return host::InterruptExitStatus();
  if (stoppedOutput.empty()) {
    report.Problem("interrupted");
  } else {
    const std::string name =
        stoppedOutput == bkgremoval::kStandardStream ? "standard output" : stoppedOutput;
    report.Problem("interrupted; " + name + " was not written");
  }
  return host::InterruptExitStatus();
}

int RunJobs(const std::vector<bkgremoval::Job>& jobs, const bkgremoval::Options& options,
            lua_State* L, host::StatusBoard& board, bkgremoval::Report& report,
            const bkgremoval::LaneEngines& lanes) {
  const bkgremoval::BatchResult result =
      bkgremoval::RunCommandBatch(jobs, options, L, board, report, &lanes);
  // Checked before the summary, so an interrupted batch prints none, and its status takes
  // precedence over that of failed files.
  if (result.interrupted) return Interrupted(report, result.stoppedOutput);
  report.Summary(result.seconds);
  return report.FilesFailed() > 0 ? kExitSomeFailed : 0;
}

}  // namespace

int main(int argc, char** argv) {
  bkgremoval::Options options;
  std::string error;
  if (!bkgremoval::ParseOptions(argc, argv, options, error)) {
    return Fail(kExitUsage, error + " (see bkgremoval --help)");
  }
  if (options.help) {
    std::fputs(bkgremoval::UsageText(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("bkgremoval %s\n", NUV_VERSION);
    return 0;
  }

  bkgremoval::Report report(options.quiet);
  bkgremoval::BatchPlan plan;
  if (!bkgremoval::PlanCommandBatch(options, report, plan, error)) return Fail(kExitUsage, error);
  // A dry run ends here, before standard input is consumed or any output prepared; files that
  // already failed in planning still make it return 1.
  if (options.dryRun) {
    bkgremoval::PrintPlan(plan, options.inPlace, stdout);
    return report.FilesFailed() > 0 ? kExitSomeFailed : 0;
  }
  // Standard input is read before anything is made for the outputs, so
  // that one that cannot be copied leaves nothing behind.
  bkgremoval::StandardInputFile standardInput;
  for (bkgremoval::Job& job : plan.jobs) {
    if (job.input != bkgremoval::kStandardStream) continue;
    // Only readFrom changes; input keeps the stream's own name. The object is a local of main, so
    // its file lasts until every job has run.
    if (!standardInput.Open(options.standardInputLimit, job.readFrom, error)) {
      return Fail(kExitStartUp, error);
    }
  }
  if (!bkgremoval::PrepareOutputs(plan, report, error)) return Fail(kExitUsage, error);
  // With an output going to standard output, report lines there would mix with the image's bytes.
  if (bkgremoval::WritesToStandardOutput(plan.jobs)) report.LinesToStandardError();

  // Locals are destroyed in reverse order, so logging outlives the board and the engine state
  // declared below it.
  log4cplus::Initializer logging;
  if (!host::ConfigureLogging(options.log, error)) return Fail(kExitStartUp, error);
  if (!host::CreateCancelEvent(error)) return Fail(kExitStartUp, error);
  host::InstallInterruptHandlers();

  const host::ProgressStyle style = ChooseStyle(options);
  host::StatusBoard board(style, false);
  host::EngineOptions engine;
  engine.plugin.path = options.pluginPath;
  engine.plugin.silenceAnnouncement = true;
  engine.pixelLimit = options.pixelLimit;
  // The engine keeps a bare pointer, so the board has to be declared before the state and outlive
  // it.
  engine.board = &board;
  // Pages are decoded and encoded between the module's calls; idle OpenMP
  // threads spinning meanwhile would take the cores that work needs.
  host::LetIdleOpenMpThreadsSleep();
  // Has to follow the call above: the OpenMP runtime is loaded along with the module, and the way
  // its threads wait must be set by then.
  host::LuaStatePtr state = host::OpenEngine(engine, error);
  if (!state) return Fail(kExitStartUp, error);
  bkgremoval::LaneEngines lanes;
  // A copy of the options, its board pointer included; WhiteningLanes::Open replaces that pointer
  // with each lane's own board.
  lanes.engine = engine;
  lanes.style = style;
  return RunJobs(plan.jobs, options, state.get(), board, report, lanes);
}
