/*
 * Plain copies and a summing read of a buffer, the yardsticks for the timed cases. Source and
 * destination must not overlap, since both copies rest on memcpy.
 */
#include "Baselines.h"

#include <omp.h>

#include <cstring>

namespace bench {

void CopyOnOneThread(const std::uint8_t* src, std::uint8_t* dst, std::size_t bytes) {
  std::memcpy(dst, src, bytes);
}

void CopyOnTeam(const std::uint8_t* src, std::uint8_t* dst, std::size_t bytes) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  // Rounds up, so 2.5 MiB gives 3 chunks, the last of 512 KiB; zero bytes give no chunk and no
  // copy.
  const std::ptrdiff_t chunks = static_cast<std::ptrdiff_t>((bytes + kChunk - 1) / kChunk);
#pragma omp parallel for schedule(static)
  for (std::ptrdiff_t i = 0; i < chunks; ++i) {
    const std::size_t start = static_cast<std::size_t>(i) * kChunk;
    const std::size_t length = bytes - start < kChunk ? bytes - start : kChunk;
    std::memcpy(dst + start, src + start, length);
  }
}

std::uint64_t ReadOnce(const std::uint8_t* src, std::size_t bytes) {
  std::uint64_t sum = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, src + i, 8);
    sum += word;
  }
  for (; i < bytes; ++i) sum += src[i];
  return sum;
}

}  // namespace bench
