// Running a batch of files through the page steps (PageSteps.h).  With one
// page at a time the steps run inline on the calling thread, one after the
// other.  With more, the next pages are decoded by reader threads while
// the current one is whitened, and the whitened ones are encoded by writer
// threads, each file on one writer so that its pages stay in order.  The
// pages are whitened on the calling thread, one at a time with the whole
// OpenMP team, or, given whitening lanes, each on the reader lane that
// decoded it, through that lane's own Lua state, side by side.
//
// Memory stays bounded: at most `pagesAtOnce + 1` pages are resident at
// once, from the start of their decoding to the end of their encoding (a
// reader lane reads the page's header, then waits for room before it
// decodes), with their pixels within `pixelBudget` bytes unless a page is
// alone (PageRoom.h), of which at most
// `pagesAtOnce - 1` are decoded ahead and as many wait for or are in
// encoding.  A document (PDF) has that memory to itself: the pages before
// it are written before it starts, and none after it is decoded until it
// is done.  What the user sees does
// not depend on the number of pages at once: the same lines in the same
// order, each bad input named with its reason, outputs that appear only
// once complete, and on Ctrl-C no temporary file left behind.
#ifndef NUV_BKGREMOVAL_TOOL_BATCHDRIVER_H
#define NUV_BKGREMOVAL_TOOL_BATCHDRIVER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "OutputPlan.h"
#include "PageSteps.h"
#include "PagesAtOnce.h"
#include "Report.h"
#include "StatusBoard.h"
#include "WhiteningLanes.h"

namespace nuv {
namespace bkgremoval {

struct BatchResult {
  bool interrupted = false;
  std::string stoppedOutput;  // the output that was not written
  double seconds = 0;         // from start to end
  // Pages of image files or images of a document, once the batch is done.
  HeldInMemory mostInMemory;
};

// limits.pagesAtOnce: 1 or more.  Files whose every page was whitened when an
// interruption comes are still written; the file being worked on does not
// appear.  lanes: null, or one whitener for each of the pagesAtOnce - 1
// reader lanes, which then whiten the pages they decode (see
// WhiteningLanes.h); documents are whitened on the calling thread all the
// same.
BatchResult RunBatch(const std::vector<Job>& jobs, PageSteps& steps, const PagesInMemory& limits,
                     host::StatusBoard& board, Report& report, WhiteningLanes* lanes = nullptr);

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_BATCHDRIVER_H
