// The engine on one thread: Apply and CalcAutoBackgroundLevel of the page,
// with the scalar reference and with the dispatched SIMD set.
#ifndef NUV_BENCH_ENGINECASES_H
#define NUV_BENCH_ENGINECASES_H

#include "DocumentPage.h"

namespace bench {

void RunEngineCases(const DocumentPage& page, int rounds);

}  // namespace bench

#endif  // NUV_BENCH_ENGINECASES_H
