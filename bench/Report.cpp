/*
 * Prints the benchmark's text output: a header on the machine and the timing method, then one
 * block per finished table. PrintTable only reads a table's results, so the table must have been
 * run before. Ratios that can't be computed travel as 0 and become empty text, which leaves them
 * out of the row.
 */
#include "Report.h"

#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "kernels/Kernels.h"

namespace bench {
namespace {

std::string cpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      const std::size_t colon = line.find(':');
      // Skips the colon and the space after it. The first matching line is used; a system whose
      // file has no such line gives "unknown".
      if (colon != std::string::npos) return line.substr(colon + 2);
    }
  }
  return "unknown";
}

std::string ratioText(double ratio) {
  if (ratio <= 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", ratio);
  return text;
}

// Serves the second baseline, which has no paired runs, so it divides by that case's own best time
// in the table.
std::string ratio(const Table& table, const std::string& baseline, double ms) {
  const double base = baseline.empty() ? 0 : table.bestOf(baseline);
  return ratioText(base > 0 ? ms / base : 0);
}

}  // namespace

void PrintMachine(int rounds) {
  std::printf("machine: %s, %ld logical processors, OpenMP default team %d\n", cpuModel().c_str(),
              sysconf(_SC_NPROCESSORS_ONLN), omp_get_max_threads());
  std::printf("kernels: dispatched set %s, reference set %s\n", nuv::kernels::VectorKernels().name,
              nuv::kernels::ScalarKernels().name);
  // This text describes paired tables, the default pairing of Table.
  std::printf(
      "timing: every case once to warm its buffers, then %d rounds of all cases of a\n"
      "table in turn on the same (warmed) buffers, each case right after a run of its\n"
      "first baseline; best and median round shown, the first ratio is the case's best\n"
      "over the best of the baseline runs paired with it, the second over the other\n"
      "baseline's own best\n",
      rounds);
}

void PrintTable(const Table& table, const std::vector<std::string>& notes) {
  std::printf("\n%s\n", table.title().c_str());
  std::printf("  %-46s %9s %9s %8s  %-22s\n", "case", "best ms", "median", "GB/s", "ratio");
  for (const CaseResult& r : table.results()) {
    // Bytes per millisecond divided by 1e6 is decimal GB per second: 100,000,000 bytes in 20 ms
    // give 5.00.
    const double gbPerS = r.bestMs > 0 ? static_cast<double>(r.bytes) / (r.bestMs * 1e6) : 0;
    std::string ratios;
    // The first ratio comes from the paired baseline runs where there are any, so it can differ
    // from the quotient of the two best times shown in the table.
    const std::string first = r.baseline.empty() ? "" : ratioText(table.ratioToBaseline(r.label));
    if (!first.empty()) ratios += first + " " + r.baseline;
    const std::string second = ratio(table, r.secondBaseline, r.bestMs);
    if (!second.empty()) ratios += ", " + second + " " + r.secondBaseline;
    std::printf("  %-46s %9.2f %9.2f %8.2f  %s\n", r.label.c_str(), r.bestMs, r.medianMs, gbPerS,
                ratios.c_str());
  }
  for (const std::string& note : notes) std::printf("  %s\n", note.c_str());
  std::printf("  load average (1 min) %.1f at the first round, %.1f after the last\n",
              table.loadAtStart(), table.loadAtEnd());
  // Pushes the finished block out at once, even when standard output is a pipe or file and so
  // fully buffered.
  std::fflush(stdout);
}

}  // namespace bench
