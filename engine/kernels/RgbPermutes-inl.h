// Colour pixels through whole-vector byte permutations, for the AVX-512
// target that has them (VBMI, with VNNI's byte dot products).
//
// Without them, the colour kernels move 128-bit blocks into groups and
// shuffle within blocks (RgbBlocks-inl.h): a vector of 64 pixels costs 8
// block moves in, 8 byte shuffles and 4 ORs to gather the channels, 4
// multiply-adds and a pack for the luminance, and 8 block moves out again.
// A byte permutation reaches any of 128 bytes, so here each pixel's three
// bytes go straight into a 32-bit lane (4 permutations), one dot product
// per lane weighs them (4), and 2 permutations and a blend pick the
// luminance bytes out in pixel order (3): 11 operations instead of 33.
// Spreading a value per pixel back over its three bytes is one permutation
// per vector of output, and the pixels themselves never leave memory order.
//
// Included once per target by SimdKernels.cpp (foreach_target.h).
#if defined(NUV_KERNELS_RGB_PERMUTES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NUV_KERNELS_RGB_PERMUTES_INL_H_
#undef NUV_KERNELS_RGB_PERMUTES_INL_H_
#else
#define NUV_KERNELS_RGB_PERMUTES_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "hwy/highway.h"
#include "kernels/Kernels.h"
#include "kernels/ToneLookup-inl.h"  // NUV_KERNELS_BYTE_PERMUTES

#if NUV_KERNELS_BYTE_PERMUTES
#include <immintrin.h>

HWY_BEFORE_NAMESPACE();
namespace nuv {
namespace kernels {
namespace HWY_NAMESPACE {

struct PermuteTable {
  alignas(64) std::uint8_t bytes[64];
};

// Lane j of quad k takes c0, c1, c2, c1 of pixel 16k + j, from the 192
// bytes of three vectors seen as a pair of vectors that starts `base`
// bytes in (the permutation takes 7 bits of index: 128 bytes).
constexpr PermuteTable pixelQuads(std::size_t k, std::size_t base) {
  constexpr std::size_t kChannel[4] = {0, 1, 2, 1};
  PermuteTable table{};
  for (std::size_t j = 0; j < 16; ++j) {
    for (std::size_t c = 0; c < 4; ++c) {
      table.bytes[4 * j + c] = static_cast<std::uint8_t>(3 * (16 * k + j) + kChannel[c] - base);
    }
  }
  return table;
}

// Byte p: byte 1 of 32-bit lane p % 16 of the first of a pair of vectors
// for p % 32 < 16, of the second otherwise.
constexpr PermuteTable secondBytesOfPairs() {
  PermuteTable table{};
  for (std::size_t p = 0; p < 64; ++p) {
    table.bytes[p] = static_cast<std::uint8_t>(4 * (p % 16) + 1 + 64 * ((p / 16) % 2));
  }
  return table;
}

// Byte b of output vector `vector` repeats pixel (64 vector + b) / 3.
constexpr PermuteTable channelsOfPixels(std::size_t vector) {
  PermuteTable table{};
  for (std::size_t b = 0; b < 64; ++b)
    table.bytes[b] = static_cast<std::uint8_t>((64 * vector + b) / 3);
  return table;
}

HWY_INLINE __m512i tableOf(const PermuteTable& table) {
  return _mm512_load_si512(table.bytes);
}

// The zero-masked form, because GCC 12 warns about the undefined source of
// the plain one.
HWY_INLINE __m512i permuteBytes(const PermuteTable& table, __m512i v) {
  return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, tableOf(table), v);
}

// (77 c0 + 150 c1 + 29 c2 + 128) >> 8 of the 64 pixels of v0, v1, v2 (192
// bytes in memory order), byte p for pixel p.  The dot product takes one
// operand signed, so the weights are, and c1 counts twice with 75 rather
// than once with 150.
HWY_INLINE __m512i pixelLuminance(__m512i v0, __m512i v1, __m512i v2) {
  static constexpr PermuteTable kQuads0 = pixelQuads(0, 0);
  static constexpr PermuteTable kQuads1 = pixelQuads(1, 0);
  static constexpr PermuteTable kQuads2 = pixelQuads(2, 64);
  static constexpr PermuteTable kQuads3 = pixelQuads(3, 128);
  static constexpr PermuteTable kLuminanceBytes = secondBytesOfPairs();
  static_assert(kGreenWeight % 2 == 0 && kGreenWeight / 2 < 128, "c1 is weighed twice, halved");
  constexpr std::uint32_t kWeights =
      kRedWeight | (kGreenWeight / 2) << 8 | kBlueWeight << 16 | (kGreenWeight / 2) << 24;
  const __m512i weights = _mm512_set1_epi32(static_cast<int>(kWeights));
  const __m512i rounding = _mm512_set1_epi32(128);
  const __m512i quads0 = permuteBytes(kQuads0, v0);
  const __m512i quads1 = _mm512_permutex2var_epi8(v0, tableOf(kQuads1), v1);
  const __m512i quads2 = _mm512_permutex2var_epi8(v1, tableOf(kQuads2), v2);
  const __m512i quads3 = permuteBytes(kQuads3, v2);
  // Each sum is at most 256 x 255 + 128: its byte 1 is the luminance.
  const __m512i sums0 = _mm512_dpbusd_epi32(rounding, quads0, weights);
  const __m512i sums1 = _mm512_dpbusd_epi32(rounding, quads1, weights);
  const __m512i sums2 = _mm512_dpbusd_epi32(rounding, quads2, weights);
  const __m512i sums3 = _mm512_dpbusd_epi32(rounding, quads3, weights);
  const __m512i bytes = tableOf(kLuminanceBytes);
  const __m512i first = _mm512_permutex2var_epi8(sums0, bytes, sums1);
  const __m512i second = _mm512_permutex2var_epi8(sums2, bytes, sums3);
  return _mm512_mask_blend_epi8(0xFFFFFFFF00000000ULL, first, second);
}

// One value per pixel (byte p for pixel p) repeated over the three bytes
// of each pixel, as the three vectors of 192 bytes in memory order.
HWY_INLINE void spreadOverPixels(__m512i perPixel, __m512i& v0, __m512i& v1, __m512i& v2) {
  static constexpr PermuteTable kTo0 = channelsOfPixels(0);
  static constexpr PermuteTable kTo1 = channelsOfPixels(1);
  static constexpr PermuteTable kTo2 = channelsOfPixels(2);
  v0 = permuteBytes(kTo0, perPixel);
  v1 = permuteBytes(kTo1, perPixel);
  v2 = permuteBytes(kTo2, perPixel);
}

}  // namespace HWY_NAMESPACE
}  // namespace kernels
}  // namespace nuv
HWY_AFTER_NAMESPACE();
#endif  // NUV_KERNELS_BYTE_PERMUTES

#endif  // NUV_KERNELS_RGB_PERMUTES_INL_H_
