// Whitening a batch with the codecs on helper threads: the next pages are
// decoded by reader threads while the current one is whitened, and the
// whitened ones are encoded by writer threads, each file on one writer so
// that its pages stay in order.  The script functions run on the calling
// thread only, one page at a time, since the module's progress and cancel
// state belong to the process.
//
// Memory stays bounded: at most `pagesAtOnce - 1` pages are decoded ahead
// and at most as many wait for or are in encoding.  What the user sees is
// what the one-page-at-a-time run shows: the same lines in the same order,
// each bad input named with its reason, outputs that appear only once
// complete, and on Ctrl-C no temporary file left behind.
#ifndef NUV_BKGREMOVAL_TOOL_BATCHPIPELINE_H
#define NUV_BKGREMOVAL_TOOL_BATCHPIPELINE_H

#include <string>
#include <vector>

#include "FileJob.h"

namespace nuv {
namespace bkgremoval {

// The default number of pages at once for this machine: 2 to 4.
int DefaultPagesAtOnce();

struct BatchResult {
  bool interrupted = false;
  std::string stoppedOutput;  // the output that was not written
};

// pagesAtOnce: 2 or more.  Files already written when an interruption
// comes stay written; the file being worked on does not appear.
BatchResult RunPipelined(const std::vector<Job>& jobs, const JobSettings& settings, int pagesAtOnce,
                         PageWhitener& whitener, host::StatusBoard& board, Report& report);

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_BATCHPIPELINE_H
