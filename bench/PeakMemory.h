// Peak resident memory of whole programs, each measured in a process of its
// own: a benchmark holding its pages would hand its own resident pages to a
// child it forks, and the kernel counts them for the child until its exec.
// The benchmark runs itself again with --peak-of, small as a fresh program
// is, and that process runs the command and reports the command's peak.
#ifndef NUV_BENCH_PEAKMEMORY_H
#define NUV_BENCH_PEAKMEMORY_H

#include <string>
#include <vector>

namespace bench {

// The peak resident memory of this process so far (VmHWM), KiB; -1 when
// unknown.
long PeakResidentKiB();

// Runs args (a program and its arguments) to its end and gives the number it
// printed first, or -1 when it failed.
long RunForNumber(const std::vector<std::string>& args);

// The --peak-of side: runs argv (a program and its arguments), standard
// output thrown away, and prints its peak resident memory in KiB; non-zero
// when it failed.
int RunForPeak(char** argv);

// The peak resident memory of command (a program and its arguments), KiB,
// through self (this benchmark, which must handle --peak-of with
// RunForPeak); -1 when it failed.
long PeakOfCommand(const std::string& self, const std::vector<std::string>& command);

}  // namespace bench

#endif  // NUV_BENCH_PEAKMEMORY_H
