// Whitening a PDF file: every image its pages draw that can be whitened,
// each with its own strength (proposed per image unless one is given),
// stored back into a copy of the document that keeps everything else; or,
// with an image format asked for, each page's one image written as a file
// of its own (name-p001.png, ...).  Runs on the thread of the Lua state;
// the document's images are decoded ahead and encoded behind on worker
// threads (--jobs).
//
// Lines: one per page, with how many of its images were whitened and what
// was left and why, then one for the file with its size before and after.
// qpdf's repairs of a damaged file are warnings on standard error.  The
// output appears only once complete; Ctrl-C leaves nothing behind.
#ifndef NUV_BKGREMOVAL_TOOL_PDFJOB_H
#define NUV_BKGREMOVAL_TOOL_PDFJOB_H

#include <string>

#include "OutputPlan.h"
#include "PageSteps.h"
#include "PageWhitener.h"
#include "Report.h"
#include "StatusBoard.h"

namespace nuv {
namespace bkgremoval {

// True for an input that is a PDF (from its first bytes).
bool IsPdfInput(const std::string& path);
// True for a name ending in .pdf (any case), which folder walks take.
bool HasPdfExtension(const std::string& path);

enum class PdfOutcome { Written, Failed, Interrupted };

// limits: the images in memory at once, as for the pages of image files;
// held gets the most there were.
PdfOutcome RunPdfJob(const Job& job, const JobSettings& settings, const PagesInMemory& limits,
                     PageWhitener& whitener, host::StatusBoard& board, Report& report,
                     HeldInMemory& held);

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_PDFJOB_H
