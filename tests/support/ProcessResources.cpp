/*
 * Reads its figures afresh from /proc or the event folder at each call and keeps nothing in
 * between, so a caller compares a value taken before some work with one taken after it.
 */
#include "ProcessResources.h"

#include <malloc.h>

#include <filesystem>
#include <fstream>

#include "Win32Kernel.h"

std::size_t OpenDescriptorCount() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    static_cast<void>(entry);
    // The iterator's own descriptor on the folder is counted too; it adds the same to each call,
    // so differences hold.
    ++count;
  }
  return count;
}

std::size_t MappingCount(const std::string& text) {
  std::ifstream maps("/proc/self/maps");
  std::size_t count = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

std::string EventObjectSuffix(const std::string& eventName) {
  const std::size_t backslash = eventName.rfind('\\');
  return backslash == std::string::npos ? eventName : eventName.substr(backslash + 1);
}

std::size_t ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // rfind at position 0 tests for a prefix only, and stoul skips the blanks and stops before the
    // unit: "VmRSS:   1234 kB" gives 1234.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

std::set<std::string> EventObjectsOfProcess(long pid) {
  const std::string ending = "_" + std::to_string(pid);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(NamedEventFolder())) {
    const std::string name = entry.path().filename().string();
    // The size test comes first because the subtraction would wrap round for a name shorter than
    // the ending.
    if (name.size() >= ending.size() &&
        name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
      names.insert(name);
    }
  }
  return names;
}

void ReturnFreeMemory() {
  malloc_trim(0);
}

bool AllocatorHoldsFreedMemory() {
  return SanitizedBuild();
}

bool SanitizedBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}
