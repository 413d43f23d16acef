#include "PagesAtOnce.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace nuv {
namespace bkgremoval {
namespace {

// Values from here on mean "no limit" (v1 writes its largest page-aligned
// number, v2 "max").
constexpr std::uint64_t kNoLimitFrom = std::uint64_t{1} << 62;

// MemAvailable of /proc/meminfo (what can be had without swapping), else
// the free pages.
std::uint64_t AvailableBytes() {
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

// A count written in decimal digits alone; empty for anything else or one
// too large for 64 bits.
std::optional<std::uint64_t> DecimalCount(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  try {
    return std::stoull(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::uint64_t> NumberIn(const std::string& path) {
  std::ifstream file(path);
  std::string word;
  if (!(file >> word)) return std::nullopt;
  return DecimalCount(word);
}

std::uint64_t StatEntry(const std::string& path, const std::string& wanted) {
  std::ifstream file(path);
  std::string key;
  std::uint64_t value = 0;
  while (file >> key >> value) {
    if (key == wanted) return value;
  }
  return 0;
}

// The least room the limits of `folder` and of the folders above it, up
// to `top`, leave.
std::optional<std::uint64_t> RoomUpFrom(std::string folder, const std::string& top,
                                        const char* limitFile, const char* usageFile,
                                        const char* inactiveEntry) {
  std::optional<std::uint64_t> room;
  for (;;) {
    const std::optional<std::uint64_t> limit = NumberIn(folder + "/" + limitFile);
    if (limit && *limit < kNoLimitFrom) {
      const std::uint64_t usage = NumberIn(folder + "/" + usageFile).value_or(0);
      const std::uint64_t inactive = StatEntry(folder + "/memory.stat", inactiveEntry);
      const std::uint64_t used = usage > inactive ? usage - inactive : 0;
      const std::uint64_t left = *limit > used ? *limit - used : 0;
      room = room ? std::min(*room, left) : left;
    }
    if (folder.size() <= top.size()) return room;
    folder.erase(folder.rfind('/'));
  }
}

std::optional<std::uint64_t> PixelBudgetFromEnvironment() {
  const char* value = std::getenv(kPixelBudgetVariable);
  if (value == nullptr) return std::nullopt;
  return DecimalCount(value);
}

}  // namespace

unsigned UsableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
    const int count = CPU_COUNT(&cores);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(std::thread::hardware_concurrency(), 1U);
}

int PagesAtOnceFor(unsigned usableCores) {
  return static_cast<int>(std::min(std::max(usableCores, 4U), unsigned{kMostPagesAtOnce}));
}

std::uint64_t PixelBudgetFor(std::uint64_t availableBytes,
                             std::optional<std::uint64_t> cgroupRoom) {
  return std::min(availableBytes, cgroupRoom.value_or(availableBytes)) / 2;
}

std::optional<std::uint64_t> CgroupMemoryRoom(const std::string& membership,
                                              const std::string& root) {
  std::istringstream lines(membership);
  std::string line;
  std::optional<std::uint64_t> room;
  auto least = [&room](std::optional<std::uint64_t> found) {
    if (found) room = room ? std::min(*room, *found) : *found;
  };
  while (std::getline(lines, line)) {
    // hierarchy-ID:controllers:path
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (path == "/") path.clear();
    if (controllers.empty()) {
      // v2: at the root, or under unified/ beside v1 hierarchies.
      for (const std::string& top : {root, root + "/unified"}) {
        least(RoomUpFrom(top + path, top, "memory.max", "memory.current", "inactive_file"));
      }
      continue;
    }
    std::istringstream names(controllers);
    std::string name;
    while (std::getline(names, name, ',')) {
      if (name != "memory") continue;
      // Seen from inside a container the hierarchy's root may be the
      // container's own folder, the path not under it: the walk up from
      // a folder that is not there reaches the root all the same.
      const std::string top = root + "/memory";
      least(RoomUpFrom(top + path, top, "memory.limit_in_bytes", "memory.usage_in_bytes",
                       "total_inactive_file"));
    }
  }
  return room;
}

PagesInMemory DefaultPagesInMemory(std::optional<int> jobs, std::uint64_t heldByProcess) {
  PagesInMemory limits;
  limits.pagesAtOnce = jobs ? *jobs : PagesAtOnceFor(UsableCores());
  if (const std::optional<std::uint64_t> forced = PixelBudgetFromEnvironment()) {
    limits.pixelBudget = *forced;
    return limits;
  }
  std::ifstream file("/proc/self/cgroup");
  std::stringstream membership;
  membership << file.rdbuf();
  std::optional<std::uint64_t> cgroupRoom = CgroupMemoryRoom(membership.str(), "/sys/fs/cgroup");
  if (cgroupRoom) *cgroupRoom += heldByProcess;
  limits.pixelBudget = PixelBudgetFor(AvailableBytes() + heldByProcess, cgroupRoom);
  return limits;
}

}  // namespace bkgremoval
}  // namespace nuv
