// Whitening every page of one input file into its output file, one page at
// a time on the calling thread.
#ifndef NUV_BKGREMOVAL_TOOL_FILEJOB_H
#define NUV_BKGREMOVAL_TOOL_FILEJOB_H

#include <optional>
#include <string>

#include "OutputPlan.h"
#include "PageWhitener.h"
#include "Report.h"
#include "StatusBoard.h"

namespace nuv {
namespace bkgremoval {

enum class JobOutcome { Written, Failed, Interrupted };

struct JobSettings {
  std::optional<int> strength;
  imageio::ReadOptions read;
  imageio::WriteOptions write;
};

// What is known of a job before its first page is decoded.
struct FilePlan {
  int pageCount = 0;
  imageio::FileFormat outputFormat = imageio::FileFormat::Png;
};

// Finds the input's format and page count and the output's format.  False
// with the problem to report when the job cannot be done; throws
// ImageError for an input that cannot be read.
bool PlanFile(const Job& job, FilePlan& plan, std::string& problem);

// What a failed job's line says for an error thrown while it ran.
std::string FailureText(const Job& job, const std::exception& error);

// The output appears only when every page is done; a failure or an
// interruption leaves no file behind (and an existing output untouched).
JobOutcome RunJob(const Job& job, const JobSettings& settings, PageWhitener& whitener,
                  host::StatusBoard& board, Report& report);

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_FILEJOB_H
