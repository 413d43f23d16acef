#include "PagesAtOnce.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

namespace nuv {
namespace bkgremoval {
unsigned UsableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
    const int count = CPU_COUNT(&cores);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(std::thread::hardware_concurrency(), 1U);
}

namespace {

// MemAvailable of /proc/meminfo (what can be had without swapping), else
// the free pages.
std::uint64_t availableBytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) {
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  }
  return 0;
}

}  // namespace

int PagesAtOnceFor(unsigned usableCores, std::uint64_t availableBytes) {
  const std::uint64_t pagesInFlight = availableBytes / 2 / kBytesPerPageInFlight;
  const std::uint64_t byMemory = pagesInFlight > 2 ? pagesInFlight - 1 : 1;
  const std::uint64_t byCores = std::max(usableCores, 4U);
  const std::uint64_t pages = std::min({byCores, byMemory, std::uint64_t{kMostPagesAtOnce}});
  return static_cast<int>(std::max<std::uint64_t>(pages, 1));
}

int DefaultPagesAtOnce() {
  return PagesAtOnceFor(UsableCores(), availableBytes());
}

}  // namespace bkgremoval
}  // namespace nuv
