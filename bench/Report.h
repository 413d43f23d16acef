// The benchmark's printed output: the machine, then one table per group of
// cases with every figure's ratio to its baselines.
#ifndef NUV_BENCH_REPORT_H
#define NUV_BENCH_REPORT_H

#include <string>
#include <vector>

#include "Measure.h"

namespace bench {

void PrintMachine(int rounds);

// A note printed under the table.
void PrintTable(const Table& table, const std::vector<std::string>& notes = {});

}  // namespace bench

#endif  // NUV_BENCH_REPORT_H
