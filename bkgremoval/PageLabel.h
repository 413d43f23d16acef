// The pieces of a page's turn that both ways of running a batch share: the
// progress label, the record behind the page's line, and the whitening call
// with the page named in its error.
#ifndef NUV_BKGREMOVAL_TOOL_PAGELABEL_H
#define NUV_BKGREMOVAL_TOOL_PAGELABEL_H

#include <optional>

#include "OutputPlan.h"
#include "PageWhitener.h"
#include "Report.h"
#include "StatusBoard.h"

namespace nuv {
namespace bkgremoval {

// "name page i/n" before the progress of the page.
void LabelProgress(host::StatusBoard& board, const Job& job, int index, int count);

// The page's line as far as it is known before whitening.
PageRecord RecordOf(const Job& job, int index, int count, const BitmapBuffer& source,
                    std::optional<int> strength);

// Whitens through whitener; a failure's text starts with "page N: ".
WhitenedPage WhitenPage(PageWhitener& whitener, HostBitmapPtr source, std::optional<int> strength,
                        int index);

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_PAGELABEL_H
