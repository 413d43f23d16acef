#include "ProcessResources.h"

#include <filesystem>
#include <fstream>

std::size_t OpenDescriptorCount() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    static_cast<void>(entry);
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
