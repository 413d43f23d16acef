// Where each input's result goes, checked before any work starts, so that
// no input is ever overwritten by accident and no two inputs write to the
// same file.
#ifndef NUV_BKGREMOVAL_TOOL_OUTPUTPLAN_H
#define NUV_BKGREMOVAL_TOOL_OUTPUTPLAN_H

#include <string>
#include <vector>

#include "Options.h"

namespace nuv {
namespace bkgremoval {

struct Job {
  std::string input;
  std::string output;
};

// One job per input file.  False with a reason when -o is given for more
// than one file, an output would replace an input without --in-place, two
// inputs would write to one output, an output cannot be written over (a
// folder, a block device: see OutputTarget.h), or the output folder cannot
// be made.  With --in-place, a second name of a file already planned (the
// same name again, a link, a hard link) gets no job but a line in notes.
bool PlanJobs(const Options& options, const std::vector<std::string>& inputs,
              std::vector<Job>& jobs, std::vector<std::string>& notes, std::string& error);

// False with a reason when the log file is one of the jobs' inputs or
// outputs, which the log lines would be appended to.
bool CheckLogFile(const std::string& logFile, const std::vector<Job>& jobs, std::string& error);

// True when one of the outputs is this process's standard output (a name
// such as /dev/stdout that leads to it).
bool WritesToStandardOutput(const std::vector<Job>& jobs);

// The output file's format: the one its extension names, else the input's.
imageio::FileFormat OutputFormat(const Job& job, imageio::FileFormat inputFormat);

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_OUTPUTPLAN_H
