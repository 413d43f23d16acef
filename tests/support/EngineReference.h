// Straightforward re-statements of the engine's rules, written for clarity
// rather than speed, against which the tests and the fuzzer check the real
// operations: the one oracle of each rule.
#ifndef NUV_TESTS_SUPPORT_ENGINEREFERENCE_H
#define NUV_TESTS_SUPPORT_ENGINEREFERENCE_H

#include <cstdint>

namespace nuv_test {

// The tone table for a strength already clamped to -100..100 and a
// mid-tone, from its closed form.  False (table untouched) for strength 0.
bool referenceToneTable(int strength, unsigned midTone, unsigned char table[256]);

// Maps `width` pixels of 8 or 24 bits through the table, one at a time.
void referenceApplyRow(const unsigned char table[256], unsigned bitsPerPixel,
                       const unsigned char* src, unsigned char* dst, std::uint32_t width);

// Maps `height` rows `stride` bytes apart, row by row; fill bytes untouched.
void referenceApplyPage(const unsigned char table[256], unsigned bitsPerPixel, std::uint32_t width,
                        std::uint32_t height, std::uint32_t stride, const unsigned char* src,
                        unsigned char* dst);

// The proposed strength for rows `stride` bytes apart (validated arguments:
// depth 8 or 24, 1 <= blockSize <= min(width, height)).
int referenceBackgroundLevel(unsigned midTone, std::uint32_t blockSize, std::uint32_t width,
                             std::uint32_t height, unsigned bitsPerPixel, std::uint32_t stride,
                             const unsigned char* src);

}  // namespace nuv_test

#endif  // NUV_TESTS_SUPPORT_ENGINEREFERENCE_H
