// Colour pixels in 16-pixel groups, one group per 128-bit block of three
// vectors, for the x86 targets up to 256 bits (SSSE3, SSE4, AVX2).
//
// Separating the three channels into vectors of their own and weaving them
// back costs 18 byte shuffles per vector of pixels.  The colour kernels do
// not need separate channels: every channel of a pixel moves by the same
// amount.  So the pixels stay in memory order, grouped so that each 128-bit
// block of the three vectors A, B, C holds the 48 bytes of 16 consecutive
// pixels (A the first 16 bytes, B the next, C the last), and only the
// luminance is gathered out of them (8 shuffles) and the per-pixel change
// spread back over the channels (3 shuffles per quantity).  Byte shuffles
// stay within 128-bit blocks on every x86 target, which is what makes the
// grouping work.
//
// Included once per target by SimdKernels.cpp (foreach_target.h).
#if defined(NUV_KERNELS_RGB_BLOCKS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NUV_KERNELS_RGB_BLOCKS_INL_H_
#undef NUV_KERNELS_RGB_BLOCKS_INL_H_
#else
#define NUV_KERNELS_RGB_BLOCKS_INL_H_
#endif

#include <cstdint>

#include "hwy/highway.h"
#include "kernels/Kernels.h"

#undef NUV_KERNELS_RGB_BLOCKS
#if HWY_TARGET == HWY_SSSE3 || HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_AVX2
#define NUV_KERNELS_RGB_BLOCKS 1
#else
#define NUV_KERNELS_RGB_BLOCKS 0
#endif

#if NUV_KERNELS_RGB_BLOCKS
#include <immintrin.h>

HWY_BEFORE_NAMESPACE();
namespace nuv {
namespace kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using BlockTag = hn::ScalableTag<std::uint8_t>;
using BlockVec = hn::Vec<BlockTag>;
using WideVec = hn::Vec<hn::RepartitionToWide<BlockTag>>;

constexpr std::uint8_t kNoByte = 0x80;  // a shuffle index that yields 0

// Pairs of unsigned bytes times pairs of signed bytes, summed into 16 bits.
HWY_INLINE WideVec multiplyAddPairs(BlockVec unsignedBytes, BlockVec signedBytes) {
#if HWY_TARGET == HWY_AVX2
  return WideVec{_mm256_maddubs_epi16(unsignedBytes.raw, signedBytes.raw)};
#else
  return WideVec{_mm_maddubs_epi16(unsignedBytes.raw, signedBytes.raw)};
#endif
}

// 16-bit lanes of 0..255 narrowed to bytes, `low` into the first half of
// each 128-bit block and `high` into the second.
HWY_INLINE BlockVec narrowPairs(WideVec low, WideVec high) {
#if HWY_TARGET == HWY_AVX2
  return BlockVec{_mm256_packus_epi16(low.raw, high.raw)};
#else
  return BlockVec{_mm_packus_epi16(low.raw, high.raw)};
#endif
}

// Loads 3 x Lanes bytes of pixels as the groups A, B, C.
HWY_INLINE void loadPixelGroups(const std::uint8_t* pixels, BlockVec& a, BlockVec& b, BlockVec& c) {
  const BlockTag d;
  const std::size_t lanes = hn::Lanes(d);
  const BlockVec v0 = hn::LoadU(d, pixels);
  const BlockVec v1 = hn::LoadU(d, pixels + lanes);
  const BlockVec v2 = hn::LoadU(d, pixels + 2 * lanes);
#if HWY_TARGET == HWY_AVX2
  // Bytes 0..47 form the lower blocks, bytes 48..95 the upper ones.
  a = hn::ConcatUpperLower(d, v1, v0);
  b = hn::ConcatLowerUpper(d, v2, v0);
  c = hn::ConcatUpperLower(d, v2, v1);
#else
  a = v0;
  b = v1;
  c = v2;
#endif
}

HWY_INLINE void storePixelGroups(BlockVec a, BlockVec b, BlockVec c, std::uint8_t* pixels) {
  const BlockTag d;
  const std::size_t lanes = hn::Lanes(d);
#if HWY_TARGET == HWY_AVX2
  hn::StoreU(hn::ConcatLowerLower(d, b, a), d, pixels);
  hn::StoreU(hn::ConcatUpperLower(d, a, c), d, pixels + lanes);
  hn::StoreU(hn::ConcatUpperUpper(d, c, b), d, pixels + 2 * lanes);
#else
  hn::StoreU(a, d, pixels);
  hn::StoreU(b, d, pixels + lanes);
  hn::StoreU(c, d, pixels + 2 * lanes);
#endif
}

// Bytes of one group gathered by two shuffles, from A and B or from B and C.
HWY_INLINE BlockVec gather2(BlockVec first, const std::uint8_t* fromFirst, BlockVec second,
                            const std::uint8_t* fromSecond) {
  const BlockTag d;
  return hn::Or(hn::TableLookupBytesOr0(first, hn::LoadDup128(d, fromFirst)),
                hn::TableLookupBytesOr0(second, hn::LoadDup128(d, fromSecond)));
}

// (77 c0 + 150 c1 + 29 c2 + 128) >> 8 of the 16 pixels of every group, in
// pixel order.  The multiply-add takes one operand unsigned and one signed:
// c0 and c1 enter as c - 128 against the weights 77 and 150, c2 as it is
// against 29, and the constant puts back 227 x 128 and the rounding 128.
HWY_INLINE BlockVec groupLuminance(BlockVec a, BlockVec b, BlockVec c) {
  const BlockTag d;
  const hn::RepartitionToWide<BlockTag> d16;
  constexpr std::uint8_t Z = kNoByte;
  // c0, c1 of pixels 0..7, then of pixels 8..15.
  alignas(16) static constexpr std::uint8_t kRedGreenLowA[16] = {0,  1,  3,  4, 6, 7, 9, 10,
                                                                 12, 13, 15, Z, Z, Z, Z, Z};
  alignas(16) static constexpr std::uint8_t kRedGreenLowB[16] = {Z, Z, Z, Z, Z, Z, Z, Z,
                                                                 Z, Z, Z, 0, 2, 3, 5, 6};
  alignas(16) static constexpr std::uint8_t kRedGreenHighB[16] = {8, 9, 11, 12, 14, 15, Z, Z,
                                                                  Z, Z, Z,  Z,  Z,  Z,  Z, Z};
  alignas(16) static constexpr std::uint8_t kRedGreenHighC[16] = {Z, Z, Z, Z, Z,  Z,  1,  2,
                                                                  4, 5, 7, 8, 10, 11, 13, 14};
  // c2 of pixels 0..7, then of pixels 8..15, each widened to 16 bits.
  alignas(16) static constexpr std::uint8_t kBlueLowA[16] = {2,  Z, 5, Z, 8, Z, 11, Z,
                                                             14, Z, Z, Z, Z, Z, Z,  Z};
  alignas(16) static constexpr std::uint8_t kBlueLowB[16] = {Z, Z, Z, Z, Z, Z, Z, Z,
                                                             Z, Z, 1, Z, 4, Z, 7, Z};
  alignas(16) static constexpr std::uint8_t kBlueHighB[16] = {10, Z, 13, Z, Z, Z, Z, Z,
                                                              Z,  Z, Z,  Z, Z, Z, Z, Z};
  alignas(16) static constexpr std::uint8_t kBlueHighC[16] = {Z, Z, Z, Z, 0,  Z, 3,  Z,
                                                              6, Z, 9, Z, 12, Z, 15, Z};
  constexpr std::uint8_t R = kRedWeight;
  constexpr std::uint8_t G = kGreenWeight;
  constexpr std::uint8_t B = kBlueWeight;
  alignas(16) static constexpr std::uint8_t kRedGreenWeights[16] = {R, G, R, G, R, G, R, G,
                                                                    R, G, R, G, R, G, R, G};
  alignas(16) static constexpr std::uint8_t kBlueWeights[16] = {B, 0, B, 0, B, 0, B, 0,
                                                                B, 0, B, 0, B, 0, B, 0};

  const BlockVec bias = hn::Set(d, 0x80);
  const BlockVec redGreenWeights = hn::LoadDup128(d, kRedGreenWeights);
  const BlockVec blueWeights = hn::LoadDup128(d, kBlueWeights);
  const auto offset =
      hn::Set(d16, static_cast<std::uint16_t>((kRedWeight + kGreenWeight) * 128 + 128));

  const BlockVec redGreenLow = hn::Xor(gather2(a, kRedGreenLowA, b, kRedGreenLowB), bias);
  const BlockVec redGreenHigh = hn::Xor(gather2(b, kRedGreenHighB, c, kRedGreenHighC), bias);
  const BlockVec blueLow = gather2(a, kBlueLowA, b, kBlueLowB);
  const BlockVec blueHigh = gather2(b, kBlueHighB, c, kBlueHighC);

  // The sums wrap in 16 bits on the way; the true value, 128..65408, fits.
  const WideVec sumLow = hn::Add(hn::Add(multiplyAddPairs(redGreenWeights, redGreenLow),
                                         multiplyAddPairs(blueLow, blueWeights)),
                                 offset);
  const WideVec sumHigh = hn::Add(hn::Add(multiplyAddPairs(redGreenWeights, redGreenHigh),
                                          multiplyAddPairs(blueHigh, blueWeights)),
                                  offset);
  return narrowPairs(hn::ShiftRight<8>(sumLow), hn::ShiftRight<8>(sumHigh));
}

// One value per pixel (16 per group, in pixel order) repeated over the three
// bytes of its pixel, in the layout of A, B and C.
HWY_INLINE void spreadOverChannels(BlockVec perPixel, BlockVec& forA, BlockVec& forB,
                                   BlockVec& forC) {
  const BlockTag d;
  alignas(16) static constexpr std::uint8_t kToA[16] = {0, 0, 0, 1, 1, 1, 2, 2,
                                                        2, 3, 3, 3, 4, 4, 4, 5};
  alignas(16) static constexpr std::uint8_t kToB[16] = {5, 5, 6, 6, 6, 7, 7,  7,
                                                        8, 8, 8, 9, 9, 9, 10, 10};
  alignas(16) static constexpr std::uint8_t kToC[16] = {10, 11, 11, 11, 12, 12, 12, 13,
                                                        13, 13, 14, 14, 14, 15, 15, 15};
  forA = hn::TableLookupBytes(perPixel, hn::LoadDup128(d, kToA));
  forB = hn::TableLookupBytes(perPixel, hn::LoadDup128(d, kToB));
  forC = hn::TableLookupBytes(perPixel, hn::LoadDup128(d, kToC));
}

}  // namespace HWY_NAMESPACE
}  // namespace kernels
}  // namespace nuv
HWY_AFTER_NAMESPACE();
#endif  // NUV_KERNELS_RGB_BLOCKS

#endif  // NUV_KERNELS_RGB_BLOCKS_INL_H_
