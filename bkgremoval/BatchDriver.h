// Running a batch of files through the page steps (PageSteps.h).  With one
// page at a time the steps run inline on the calling thread, one after the
// other.  With more, the next pages are decoded by reader threads while
// the current one is whitened, and the whitened ones are encoded by writer
// threads, each file on one writer so that its pages stay in order.  The
// script functions run on the calling thread only, one page at a time,
// since the module's progress and cancel state belong to the process.
//
// Memory stays bounded: at most `pagesAtOnce - 1` pages are decoded ahead
// and at most as many wait for or are in encoding.  What the user sees does
// not depend on the number of pages at once: the same lines in the same
// order, each bad input named with its reason, outputs that appear only
// once complete, and on Ctrl-C no temporary file left behind.
#ifndef NUV_BKGREMOVAL_TOOL_BATCHDRIVER_H
#define NUV_BKGREMOVAL_TOOL_BATCHDRIVER_H

#include <string>
#include <vector>

#include "OutputPlan.h"
#include "PageSteps.h"
#include "Report.h"
#include "StatusBoard.h"

namespace nuv {
namespace bkgremoval {

struct BatchResult {
  bool interrupted = false;
  std::string stoppedOutput;  // the output that was not written
  double seconds = 0;         // from start to end
};

// pagesAtOnce: 1 or more.  Files whose every page was whitened when an
// interruption comes are still written; the file being worked on does not
// appear.
BatchResult RunBatch(const std::vector<Job>& jobs, PageSteps& steps, int pagesAtOnce,
                     host::StatusBoard& board, Report& report);

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_BATCHDRIVER_H
