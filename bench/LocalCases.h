// The local-background whitening on one thread: the paper map
// (EstimateBackground), the per-pixel pass (Apply of the whole page) and
// the two together, with the scalar reference and with the SIMD set of
// every target this processor runs, each pinned in turn, against memcpy of
// the same page in the same run.
#ifndef NUV_BENCH_LOCALCASES_H
#define NUV_BENCH_LOCALCASES_H

#include <string>
#include <vector>

#include "DocumentPage.h"

namespace bench {

// One target's best times over memcpy of the same page in the same run.
struct LocalRatios {
  std::string target;
  double map = 0;
  double pass = 0;
  double whole = 0;
};

// Prints the page's table and returns the ratios of every SIMD target,
// best target first.
std::vector<LocalRatios> RunLocalCases(const DocumentPage& page, int rounds);

// The grey and the colour page side by side, one row per target, against
// the speed target of the whole local work.
void PrintLocalSummary(const std::vector<LocalRatios>& grey, const std::vector<LocalRatios>& rgb);

}  // namespace bench

#endif  // NUV_BENCH_LOCALCASES_H
