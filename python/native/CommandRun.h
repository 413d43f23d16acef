// Running the bkgremoval command inside the Python process: its options,
// its plan of outputs and its batch, from its own library, so that a file
// whitened from Python gets exactly what the command writes (formats,
// metadata, PDFs, replacement of the output only once complete).
#ifndef NUV_PYTHON_COMMANDRUN_H
#define NUV_PYTHON_COMMANDRUN_H

#include <stdexcept>
#include <string>
#include <vector>

namespace nuv {
namespace python {

// The command line was refused (the command's exit status 2 for options).
class CommandUsageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The command could not plan its outputs or start: an output it may not
// write, a folder it cannot make, a module it cannot load.
class CommandStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One input and where its result goes, as the command's plan has it.
struct PlannedJob {
  std::string input;
  std::string output;
  std::string outputType;   // the extension or --format word; empty: the input's format
  bool overwrites = false;  // an existing output is replaced
};

struct CommandPlan {
  std::vector<PlannedJob> jobs;
  std::vector<PlannedJob> skipped;    // outputs left alone (--no-clobber, --skip-existing)
  std::vector<std::string> problems;  // as for CommandOutcome
  int filesFailed = 0;                // inputs that stand for nothing
};

struct CommandOutcome {
  std::vector<std::string> lines;     // the page lines and file lines it prints
  std::vector<std::string> problems;  // what it says on standard error, in order
  int filesFailed = 0;                // files named among the problems
};

// Runs bkgremoval with `words`, its arguments without the program's name,
// with the module at `modulePath`, no progress display and no signal
// handlers (the caller's process keeps its own).  Safe to call from
// several threads at once: each run has its own script state.  Throws
// CommandUsageError, CommandStartError and std::bad_alloc.
CommandOutcome RunCommand(const std::vector<std::string>& words, const std::string& modulePath);

// The plan of a run of bkgremoval with `words`, without the run: the files
// its inputs stand for and their outputs.  Makes nothing.  Throws as
// RunCommand.
CommandPlan PlanCommand(const std::vector<std::string>& words);

// Runs the jobs of a plan (or part of it) with the options in `words`, as
// RunCommand runs its own: the output folders are made, each output
// appears once complete.  The inputs of `words` play no part.
CommandOutcome RunCommandJobs(const std::vector<std::string>& words,
                              const std::vector<PlannedJob>& jobs, const std::string& modulePath);

// The names (without folder) of the existing page images of a job that
// writes a PDF's page images, that the command would leave as they are
// under the options in `words` (--no-clobber, --skip-existing); empty for
// any other job.  For a run elsewhere that cannot see them.  Throws as
// RunCommand.
std::vector<std::string> PageImagesLeft(const std::vector<std::string>& words,
                                        const PlannedJob& job);

// Writes `bytes` to `target` by the command's rules for outputs: a file
// is replaced only once complete (keeping its owner, group and mode), a
// link is followed, a FIFO or device is written to.  Throws
// CommandStartError naming the target.
void WriteReplacing(const std::string& target, const std::string& bytes);

// The command's --help text.
const char* CommandUsageText();

}  // namespace python
}  // namespace nuv

#endif  // NUV_PYTHON_COMMANDRUN_H
