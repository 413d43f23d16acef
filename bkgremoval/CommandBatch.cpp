/*
 * Carries a command from its parsed options to a finished batch in three steps. PlanCommandBatch
 * turns the inputs into a plan of jobs, PrepareOutputs readies the folders for that plan, and
 * RunCommandBatch builds the page steps and hands the jobs to the driver. What happens on the way
 * goes to the shared Report, while a false return carries its reason in error.
 */
#include "CommandBatch.h"

#include <cstdio>
#include <cstdlib>

#include "InputList.h"
#include "PageRoom.h"
#include "PageSteps.h"
#include "PageWhitener.h"
#include "PagesAtOnce.h"
#include "WhiteningLanes.h"

namespace nuv {
namespace bkgremoval {

bool PlanCommandBatch(const Options& options, Report& report, BatchPlan& plan, std::string& error) {
  FolderScan scan;
  scan.recursive = options.recursive;
  scan.outputFolder = options.outDir;
  const InputList inputs = ExpandInputs(options.inputs, scan);
  // Reported before planning, so bad inputs are named even when the plan is then refused. Problems
  // count as failed files; notices do not.
  for (const std::string& problem : inputs.problems) report.FileFailed(problem);
  for (const std::string& notice : inputs.notices) report.Problem(notice);
  // The log file is checked second because the check needs the jobs that PlanJobs has put in the
  // plan.
  if (!PlanJobs(options, inputs.files, plan, error) ||
      !CheckLogFile(options.log.file, plan, error)) {
    return false;
  }
  for (const std::string& note : plan.notes) report.Problem(note);
  return true;
}

bool PrepareOutputs(const BatchPlan& plan, Report& report, std::string& error) {
  report.FilesSkipped(static_cast<int>(plan.skipped.size()));
  return MakeOutputFolders(plan.jobs, error);
}

BatchResult RunCommandBatch(const std::vector<Job>& jobs, const Options& options, lua_State* L,
                            host::StatusBoard& board, Report& report,
                            const LaneEngines* laneEngines) {
  PageWhitener whitener(L, board);
  JobSettings settings;
  settings.strength = options.strength;
  settings.background = options.background;
  settings.read.pixelLimit = options.pixelLimit;
  // 1-bit pages are written as they are.
  settings.read.keepBilevel = true;
  settings.write = options.write;
  settings.noClobber = options.noClobber;
  settings.skipExisting = options.skipExisting;
  PageSteps steps(settings, whitener, board);
  // A --jobs value of 0 or less counts as not given, which leaves the number of pages to the
  // default.
  const PagesInMemory limits = DefaultPagesInMemory(
      options.jobs > 0 ? std::optional<int>(options.jobs) : std::nullopt, ProcessPixelBytes());
  const int pagesAtOnce = limits.pagesAtOnce;
  // One page, however large, keeps the whole team on the calling thread,
  // and its progress on the board.  A lane that cannot be opened leaves
  // the whitening there too.
  WhiteningLanes lanes;
  std::string error;
  // Open comes last, so no lane is opened for a single job or a single page at once. With 4 pages
  // at once it is asked for 3 lanes, one per reader.
  const bool sideBySide =
      laneEngines != nullptr && pagesAtOnce > 1 && jobs.size() > 1 &&
      lanes.Open(laneEngines->engine, laneEngines->style, static_cast<std::size_t>(pagesAtOnce - 1),
                 UsableCores(), error);
  const BatchResult result =
      RunBatch(jobs, steps, limits, board, report, sideBySide ? &lanes : nullptr);
  // What a budget forced from outside did, for whoever forced it.
  if (std::getenv(kPixelBudgetVariable) != nullptr) {
    std::fprintf(stderr,
                 "pixel budget %llu bytes: at most %zu pages, %llu bytes of pixels, in memory at "
                 "once\n",
                 static_cast<unsigned long long>(limits.pixelBudget), result.mostInMemory.pages,
                 static_cast<unsigned long long>(result.mostInMemory.bytes));
  }
  return result;
}

}  // namespace bkgremoval
}  // namespace nuv
