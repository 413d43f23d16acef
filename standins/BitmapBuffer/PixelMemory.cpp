#include "PixelMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace nuv {
namespace standins {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// From here on a block is a mapping of its own rather than heap memory.
constexpr std::size_t kMappedFrom = std::size_t{4} << 20;
constexpr std::size_t kSmallPage = 4096;

std::size_t RoundUp(std::size_t value, std::size_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

// A fresh bitmap is normally written whole right away, by the workers of a
// parallel loop.  Anonymous pages cost nothing until that first write, and
// huge ones take one fault per 2 MB instead of one per 4 KB, which on a
// large page is most of the time a conversion into a new bitmap takes.
unsigned char* MapZeroedPixels(std::size_t bytes) {
  const std::size_t length = RoundUp(bytes, kSmallPage);
  const std::size_t reserved = length + kHugePage;
  void* mapping =
      mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  // Trim to a block that starts on a huge-page boundary.
  const auto start = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t aligned = RoundUp(start, kHugePage);
  if (aligned > start) munmap(mapping, aligned - start);
  const std::uintptr_t end = aligned + length;
  const std::uintptr_t reservedEnd = start + reserved;
  if (reservedEnd > end) munmap(reinterpret_cast<void*>(end), reservedEnd - end);
  auto* pixels = reinterpret_cast<unsigned char*>(aligned);
  // Only advice: without transparent huge pages the block still works.
  madvise(pixels, length, MADV_HUGEPAGE);
  return pixels;
}

}  // namespace

unsigned char* AllocateZeroedPixels(std::size_t bytes) {
  if (bytes >= kMappedFrom) return MapZeroedPixels(bytes);
  return static_cast<unsigned char*>(std::calloc(bytes == 0 ? 1 : bytes, 1));
}

void FreePixels(unsigned char* pixels, std::size_t bytes) {
  if (pixels == nullptr) return;
  if (bytes >= kMappedFrom) {
    munmap(pixels, RoundUp(bytes, kSmallPage));
  } else {
    std::free(pixels);
  }
}

}  // namespace standins
}  // namespace nuv
