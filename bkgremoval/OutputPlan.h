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
// inputs would write to one output, or the output folder cannot be made.
bool PlanJobs(const Options& options, const std::vector<std::string>& inputs,
              std::vector<Job>& jobs, std::string& error);

// The output file's format: the one its extension names, else the input's.
imageio::FileFormat OutputFormat(const Job& job, imageio::FileFormat inputFormat);

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_OUTPUTPLAN_H
