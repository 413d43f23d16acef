// The bkgremoval command end to end on a page file, next to the time its
// codecs alone take to decode that file and to encode the result.
#ifndef NUV_BENCH_COMMANDCASES_H
#define NUV_BENCH_COMMANDCASES_H

#include <string>

#include "DocumentPage.h"

namespace bench {

void RunCommandCases(const DocumentPage& page, int rounds, const std::string& program);

}  // namespace bench

#endif  // NUV_BENCH_COMMANDCASES_H
