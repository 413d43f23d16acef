/*
 * Runs the bkgremoval command in process, or parts of it, through the command's own option parser,
 * planner and batch runner. Each entry point that takes words parses them first, then ties a
 * Report to its result before planning or running, so that messages land there in order. RunJobs
 * is the shared last step of whole runs and of runs of given jobs. Refused options leave as
 * CommandUsageError; a failure to plan, prepare, start or write leaves as CommandStartError.
 */
#include "CommandRun.h"

#include <dirent.h>
#include <log4cplus/initializer.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "CommandBatch.h"
#include "HostEngine.h"
#include "LogSetup.h"
#include "Options.h"
#include "OutputPlan.h"
#include "PathNames.h"
#include "ReplacementFile.h"
#include "Report.h"
#include "StatusBoard.h"

namespace nuv {
namespace python {
namespace {

// The module logs through the process's log4cplus, which needs an
// initializer and, left unconfigured, complains on standard error.  Set up
// once, logging nothing, and kept to the end of the process: Python does
// not unload extension modules, and a teardown at exit could race threads
// still running.
void SetUpLoggingOnce() {
  static std::once_flag once;
  // Threads that arrive together wait here until the first has finished, so no run opens its
  // engine before logging is set up.
  std::call_once(once, [] {
    new log4cplus::Initializer();
    std::string ignored;
    host::ConfigureLogging(host::LogOptions{}, ignored);
  });
}

// The pointers lead into the strings of `words`, so that vector must outlive the result and must
// not be resized meanwhile. Two words give four entries: the program's name, both words and the
// closing null.
std::vector<char*> ArgumentVector(std::vector<std::string>& words) {
  std::vector<char*> argv;
  static char programName[] = "bkgremoval";
  argv.push_back(programName);
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

namespace {

bkgremoval::Options ParsedOptions(const std::vector<std::string>& words) {
  // A copy, since argv needs writable characters and the caller's words are const.
  std::vector<std::string> argumentWords = words;
  std::vector<char*> argv = ArgumentVector(argumentWords);
  bkgremoval::Options options;
  std::string error;
  // The count leaves out the closing null: for two words argv has four entries and the parser is
  // told three.
  if (!bkgremoval::ParseOptions(static_cast<int>(argv.size() - 1), argv.data(), options, error)) {
    throw CommandUsageError(error);
  }
  // These parse well but ask for something other than a batch, so each caller here gets them as a
  // usage error.
  if (options.help || options.version || options.dryRun) {
    throw CommandUsageError("no help, version or dry run here");
  }
  return options;
}

void GatherLine(CommandOutcome& outcome, const std::string& text) {
  outcome.lines.push_back(text);
}

// A plan has no place for lines, so they are dropped; this overload lets GatherInto serve both
// result types.
void GatherLine(CommandPlan&, const std::string&) {}

// The report's lines and problems, gathered into `outcome`.
template <typename Outcome>
void GatherInto(bkgremoval::Report& report, Outcome& outcome) {
  // The callback keeps a reference to `outcome`, so callers declare the outcome before the report,
  // which is then destroyed first.
  report.SendTo([&outcome](bool problem, const std::string& text) {
    if (problem) {
      outcome.problems.push_back(text);
    } else {
      GatherLine(outcome, text);
    }
  });
}

bkgremoval::BatchPlan Planned(const bkgremoval::Options& options, bkgremoval::Report& report) {
  bkgremoval::BatchPlan plan;
  std::string error;
  if (!bkgremoval::PlanCommandBatch(options, report, plan, error)) throw CommandStartError(error);
  return plan;
}

PlannedJob PlannedJobOf(const bkgremoval::Job& job) {
  return PlannedJob{job.input, job.output, job.outputType, job.overwrites};
}

// The way back from PlannedJobOf: these four fields are all that a caller's job carries, and the
// rest of the Job keeps its defaults.
bkgremoval::Job JobOf(const PlannedJob& planned) {
  bkgremoval::Job job;
  job.input = planned.input;
  job.output = planned.output;
  job.outputType = planned.outputType;
  job.overwrites = planned.overwrites;
  return job;
}

// Makes the output folders and runs the jobs.
void RunJobs(const bkgremoval::Options& options, const bkgremoval::BatchPlan& plan,
             bkgremoval::Report& report, const std::string& modulePath) {
  std::string error;
  if (!bkgremoval::PrepareOutputs(plan, report, error)) throw CommandStartError(error);
  SetUpLoggingOnce();
  // Declared before the state, because the engine options hold its address and it must be
  // destroyed after the state.
  host::StatusBoard board(host::ProgressStyle::None, false);
  host::EngineOptions engine;
  engine.plugin.path = modulePath;
  engine.plugin.silenceAnnouncement = true;
  engine.pixelLimit = options.pixelLimit;
  engine.board = &board;
  host::LuaStatePtr state = host::OpenEngine(engine, error);
  if (!state) throw CommandStartError(error);
  bkgremoval::LaneEngines lanes;
  lanes.engine = engine;
  bkgremoval::RunCommandBatch(plan.jobs, options, state.get(), board, report, &lanes);
}

}  // namespace

CommandOutcome RunCommand(const std::vector<std::string>& words, const std::string& modulePath) {
  const bkgremoval::Options options = ParsedOptions(words);
  CommandOutcome outcome;
  bkgremoval::Report report(options.quiet);
  GatherInto(report, outcome);
  const bkgremoval::BatchPlan plan = Planned(options, report);
  RunJobs(options, plan, report, modulePath);
  // Read after the run, when the count is complete; failed files are reported this way rather than
  // by an exception.
  outcome.filesFailed = report.FilesFailed();
  return outcome;
}

CommandPlan PlanCommand(const std::vector<std::string>& words) {
  const bkgremoval::Options options = ParsedOptions(words);
  CommandPlan result;
  bkgremoval::Report report(options.quiet);
  GatherInto(report, result);
  const bkgremoval::BatchPlan plan = Planned(options, report);
  for (const bkgremoval::Job& job : plan.jobs) result.jobs.push_back(PlannedJobOf(job));
  for (const bkgremoval::Job& job : plan.skipped) result.skipped.push_back(PlannedJobOf(job));
  result.filesFailed = report.FilesFailed();
  return result;
}

CommandOutcome RunCommandJobs(const std::vector<std::string>& words,
                              const std::vector<PlannedJob>& jobs, const std::string& modulePath) {
  const bkgremoval::Options options = ParsedOptions(words);
  CommandOutcome outcome;
  bkgremoval::Report report(options.quiet);
  GatherInto(report, outcome);
  // Filled by hand instead of by the planner, so the inputs in `words` are not looked at and
  // `skipped` stays empty.
  bkgremoval::BatchPlan plan;
  for (const PlannedJob& job : jobs) plan.jobs.push_back(JobOf(job));
  RunJobs(options, plan, report, modulePath);
  outcome.filesFailed = report.FilesFailed();
  return outcome;
}

std::vector<std::string> PageImagesLeft(const std::vector<std::string>& words,
                                        const PlannedJob& planned) {
  const bkgremoval::Options options = ParsedOptions(words);
  const bkgremoval::Job job = JobOf(planned);
  std::vector<std::string> left;
  // Without either option no existing file is left alone, so the folder need not be read.
  if ((!options.noClobber && !options.skipExisting) || !bkgremoval::WritesPageImages(job)) {
    return left;
  }
  const std::string folder = imageio::FolderOf(job.output);
  const std::string output = imageio::NameOf(job.output);
  DIR* listing = opendir(folder.c_str());
  // A folder that cannot be opened, such as one not made yet, counts as holding no page images.
  if (listing == nullptr) return left;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (bkgremoval::PageImageNumber(name, output) == 0) continue;
    std::string note;
    if (bkgremoval::CheckExistingOutput(folder + "/" + name, job.source(), options.noClobber,
                                        options.skipExisting,
                                        note) == bkgremoval::ExistingOutput::Leave) {
      left.push_back(name);
    }
  }
  closedir(listing);
  // readdir promises no order; sorting makes the result repeatable. It goes by bytes, so "a-10"
  // comes before "a-2".
  std::sort(left.begin(), left.end());
  return left;
}

void WriteReplacing(const std::string& target, const std::string& bytes) {
  try {
    imageio::ReplacementFile file(target);
    // The flush belongs to the check: fwrite may only have filled the buffer, and a full disk can
    // show up first at the flush. Empty `bytes` pass, as zero written equals zero asked.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size() ||
        std::fflush(file.stream()) != 0) {
      // Caught below with the errors of ReplacementFile itself, so callers see one type. EIO
      // stands in where no error number was kept, as strerror(0) would describe a success.
      throw imageio::ImageError(target + ": cannot write: " +
                                std::strerror(file.writeError() != 0 ? file.writeError() : EIO));
    }
    // Reached only once all bytes are written and flushed; a throw before this leaves the
    // replacement uncommitted.
    file.commit();
  } catch (const imageio::ImageError& error) {
    throw CommandStartError(error.what());
  }
}

const char* CommandUsageText() {
  return bkgremoval::UsageText();
}

}  // namespace python
}  // namespace nuv
