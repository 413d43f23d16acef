// The bkgremoval command end to end on a page file (by default, and with
// the global and the local background), next to the time its codecs alone
// take to decode that file and to encode the result, and to the local
// whitening's own work on the page.
#ifndef NUV_BENCH_COMMANDCASES_H
#define NUV_BENCH_COMMANDCASES_H

#include <string>

#include "DocumentPage.h"

namespace bench {

void RunCommandCases(const DocumentPage& page, int rounds, const std::string& program);

}  // namespace bench

#endif  // NUV_BENCH_COMMANDCASES_H
