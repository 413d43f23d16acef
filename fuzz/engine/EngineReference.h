// Straightforward re-statements of the engine's rules, written for clarity
// rather than speed, against which the fuzzer checks the real operations.
#ifndef NUV_FUZZ_ENGINE_ENGINEREFERENCE_H
#define NUV_FUZZ_ENGINE_ENGINEREFERENCE_H

#include <cstdint>

namespace nuv {
namespace fuzz {

// The tone table for a strength already clamped to -100..100 and a
// mid-tone, from its closed form.  False (table untouched) for strength 0.
bool referenceToneTable(int strength, unsigned midTone, unsigned char table[256]);

// Maps `width` pixels of 8 or 24 bits through the table, one at a time.
void referenceApplyRow(const unsigned char table[256], unsigned bitsPerPixel,
                       const unsigned char* src, unsigned char* dst, std::uint32_t width);

// The proposed strength for rows `stride` bytes apart (validated arguments:
// depth 8 or 24, 1 <= blockSize <= min(width, height)).
int referenceBackgroundLevel(unsigned midTone, std::uint32_t blockSize, std::uint32_t width,
                             std::uint32_t height, unsigned bitsPerPixel, std::uint32_t stride,
                             const unsigned char* src);

}  // namespace fuzz
}  // namespace nuv

#endif  // NUV_FUZZ_ENGINE_ENGINEREFERENCE_H
