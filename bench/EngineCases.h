// The engine on one thread: Apply (out of place and in place) and
// CalcAutoBackgroundLevel of the page with the scalar reference and with
// the SIMD set of every target this processor runs, each pinned in turn,
// so that a slow wide target cannot hide behind the dispatched one.
#ifndef NUV_BENCH_ENGINECASES_H
#define NUV_BENCH_ENGINECASES_H

#include <string>
#include <vector>

#include "DocumentPage.h"

namespace bench {

// One target's best times over memcpy of the same buffer in the same run.
struct TargetRatios {
  struct Load {
    double atStart = -1;  // 1-minute load average when the table's rounds began
    double atEnd = -1;    // and when they ended
  };
  // Where the time goes: the stores alone and the work alone.
  struct Costs {
    double streamCopy = 0;  // no-work streamed copy over memcpy
    double memcpyNsPerByte = 0;
    double applyInCacheNsPerByte = 0;
    double detectionInCacheNsPerByte = 0;
  };
  std::string target;
  double apply = 0;
  double applyInPlace = 0;
  double detection = 0;
  Load load;
  Costs costs;
};

// Prints the page's table and returns the ratios of every SIMD target,
// best target first.  Apply runs at `strength`, or where it is 0 at the
// strength the detection proposes for the page.
std::vector<TargetRatios> RunEngineCases(const DocumentPage& page, int rounds, int strength = 0);

// The ratios of the grey and the colour page side by side, one row per
// target, against the speed targets.
void PrintTargetSummary(const std::vector<TargetRatios>& grey,
                        const std::vector<TargetRatios>& rgb);

}  // namespace bench

#endif  // NUV_BENCH_ENGINECASES_H
