// imageengine: runs Lua 5.1 scripts with the background-removal module
// loaded, as the host image engine of the module does.
#include <log4cplus/initializer.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "HostEngine.h"
#include "Interruption.h"
#include "LogSetup.h"
#include "Options.h"
#include "OutputTarget.h"
#include "ScriptInterrupt.h"
#include "ScriptRunner.h"
#include "StatusBoard.h"

namespace {

// Success, --help and --version give 0; an interrupted run takes its status from
// InterruptExitStatus instead of these.
constexpr int kExitScriptError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStartUp = 3;

// Flushing stdout first puts buffered output ahead of the message when both streams go to the same
// place.
int Fail(int status, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "imageengine: %s\n", message.c_str());
  return status;
}

int Interrupted() {
  std::fflush(stdout);
  if (!nuv::host::QuietInterrupt()) std::fprintf(stderr, "imageengine: interrupted\n");
  return nuv::host::InterruptExitStatus();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nuv;
  imageengine::Options options;
  std::string error;
  if (!imageengine::ParseOptions(argc, argv, options, error)) {
    return Fail(kExitUsage, error + " (see imageengine --help)");
  }
  if (options.help) {
    std::fputs(imageengine::UsageText(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("imageengine %s\n", NUV_VERSION);
    return 0;
  }

  const std::string script = argv[options.scriptIndex];
  // Tested before ConfigureLogging, so a log file that is the script itself ends the run before
  // logging is set up with it.
  if (!options.log.file.empty() && imageio::SameExistingFile(options.log.file, script)) {
    return Fail(kExitUsage, "the log file " + options.log.file + " is the script " + script +
                                "; give another --log-file");
  }

  // Declared ahead of the board and the Lua state, so it is destroyed after them and logging is
  // still up while they close.
  log4cplus::Initializer logging;
  if (!host::ConfigureLogging(options.log, error)) return Fail(kExitStartUp, error);
  if (!host::CreateCancelEvent(error)) return Fail(kExitStartUp, error);
  host::InstallInterruptHandlers(host::ArmScriptInterrupt);

  // The engine gets a pointer to the board, so the board must be declared before the state and
  // thereby outlive it.
  host::StatusBoard board(
      isatty(STDERR_FILENO) ? host::ProgressStyle::Bar : host::ProgressStyle::Lines, true);
  host::EngineOptions engine;
  engine.plugin.path = options.pluginPath;
  engine.pixelLimit = options.pixelLimit;
  engine.board = &board;
  host::LuaStatePtr state = host::OpenEngine(engine, error);
  if (!state) return Fail(kExitStartUp, error);
  // An interrupt that came while the engine was opening stops here, before any of the script runs.
  if (host::PendingInterrupt() != 0) return Interrupted();

  std::string message;
  const auto outcome =
      imageengine::RunScript(state.get(), argc, argv, options.scriptIndex, message);
  board.endLine();
  // Tested before the outcome, so an interrupted run is reported as such even when the script came
  // back as Failed.
  if (host::PendingInterrupt() != 0) return Interrupted();
  if (outcome == imageengine::ScriptOutcome::Failed) return Fail(kExitScriptError, message);
  std::fflush(stdout);
  return 0;
}
