// Pages for the stress runs: host bitmaps that look like scans (light paper
// with darker marks), and what the whitening of one must give.
#ifndef NUV_TESTS_STRESS_PAGES_H
#define NUV_TESTS_STRESS_PAGES_H

#include <cstdint>
#include <random>
#include <vector>

#include "BitmapBuffer.h"

namespace stress {

// A packed grey or RGB host bitmap in a GlobalAlloc block, filled with a
// page-like pattern drawn from `random`.  Throws std::bad_alloc when it
// cannot be made.
BitmapBuffer* NewPage(unsigned width, unsigned height, ImageFormat format, std::mt19937& random);

// Every byte of the bitmap's rows, fill bytes included.
std::vector<std::uint8_t> RowBytes(const BitmapBuffer& bitmap);

// The rows the whitening must produce: the engine on the whole page in one
// go, with the strength clamped as a script call clamps it; strength 0
// gives the page back unchanged.
std::vector<std::uint8_t> ExpectedWhitening(const BitmapBuffer& source, int strength);

}  // namespace stress

#endif  // NUV_TESTS_STRESS_PAGES_H
