// Tone tables to run the kernels with: every table the engine builds for the
// mid-tones that bound its arithmetic, and arbitrary bytes.
#ifndef NUV_TESTS_KERNELS_TONETABLES_H
#define NUV_TESTS_KERNELS_TONETABLES_H

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace kernels_test {

using ToneTable = std::array<std::uint8_t, 256>;

// The distinct tables of CImageBkgRemoval for strengths -100..100 (0 has
// none) and mid-tones 0, 1, 100, 150, 200, 254 and 255.
const std::vector<ToneTable>& EngineToneTables();

// `count` tables of arbitrary bytes, and a few shapes the engine never
// builds (all black, a falling ramp, 255 only in the middle).
std::vector<ToneTable> ArbitraryToneTables(std::size_t count, std::mt19937& random);

std::vector<std::uint8_t> RandomBytes(std::size_t count, std::mt19937& random);

}  // namespace kernels_test

#endif  // NUV_TESTS_KERNELS_TONETABLES_H
