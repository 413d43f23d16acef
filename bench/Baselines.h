// What every figure is compared with: copying the same number of bytes and
// reading them once, on one thread or on the default OpenMP team.
#ifndef NUV_BENCH_BASELINES_H
#define NUV_BENCH_BASELINES_H

#include <cstddef>
#include <cstdint>

namespace bench {

void CopyOnOneThread(const std::uint8_t* src, std::uint8_t* dst, std::size_t bytes);

// Chunks of the buffer copied by the threads of the default team.
void CopyOnTeam(const std::uint8_t* src, std::uint8_t* dst, std::size_t bytes);

// A read-only pass: adds up the buffer as 64-bit words.
std::uint64_t ReadOnce(const std::uint8_t* src, std::size_t bytes);

}  // namespace bench

#endif  // NUV_BENCH_BASELINES_H
