// Whitening every page of one input file into its output file.
#ifndef NUV_BKGREMOVAL_TOOL_FILEJOB_H
#define NUV_BKGREMOVAL_TOOL_FILEJOB_H

#include <optional>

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
};

// The output appears only when every page is done; a failure or an
// interruption leaves no file behind (and an existing output untouched).
JobOutcome RunJob(const Job& job, const JobSettings& settings, PageWhitener& whitener,
                  host::StatusBoard& board, Report& report);

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_FILEJOB_H
