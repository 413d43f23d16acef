#include "CommandRun.h"

#include <log4cplus/initializer.h>

#include <mutex>

#include "CommandBatch.h"
#include "HostEngine.h"
#include "LogSetup.h"
#include "Options.h"
#include "OutputPlan.h"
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
  std::call_once(once, [] {
    new log4cplus::Initializer();
    std::string ignored;
    host::ConfigureLogging(host::LogOptions{}, ignored);
  });
}

std::vector<char*> ArgumentVector(std::vector<std::string>& words) {
  std::vector<char*> argv;
  static char programName[] = "bkgremoval";
  argv.push_back(programName);
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

CommandOutcome RunCommand(const std::vector<std::string>& words, const std::string& modulePath) {
  std::vector<std::string> argumentWords = words;
  std::vector<char*> argv = ArgumentVector(argumentWords);
  bkgremoval::Options options;
  std::string error;
  if (!bkgremoval::ParseOptions(static_cast<int>(argv.size() - 1), argv.data(), options, error)) {
    throw CommandUsageError(error);
  }
  if (options.help || options.version || options.dryRun) {
    throw CommandUsageError("no help, version or dry run here");
  }

  CommandOutcome outcome;
  bkgremoval::Report report(options.quiet);
  report.SendTo([&outcome](bool problem, const std::string& text) {
    (problem ? outcome.problems : outcome.lines).push_back(text);
  });
  bkgremoval::BatchPlan plan;
  if (!bkgremoval::PlanCommandBatch(options, report, plan, error) ||
      !bkgremoval::PrepareOutputs(plan, report, error)) {
    throw CommandStartError(error);
  }

  SetUpLoggingOnce();
  host::StatusBoard board(host::ProgressStyle::None, false);
  host::EngineOptions engine;
  engine.plugin.path = modulePath;
  engine.plugin.silenceAnnouncement = true;
  engine.pixelLimit = options.pixelLimit;
  engine.board = &board;
  host::LuaStatePtr state = host::OpenEngine(engine, error);
  if (!state) throw CommandStartError(error);

  bkgremoval::RunCommandBatch(plan.jobs, options, state.get(), board, report);
  outcome.filesFailed = report.FilesFailed();
  return outcome;
}

const char* CommandUsageText() {
  return bkgremoval::UsageText();
}

}  // namespace python
}  // namespace nuv
