// Colour pixels in 16-pixel groups, one group per 128-bit block of three
// vectors, and the byte multiply-adds and packs of x86, for the x86 targets
// from SSSE3 up (SSSE3, SSE4, AVX2, AVX-512).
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
// grouping work; wider vectors only move whole 128-bit blocks into place
// on the way in and out.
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

// Lower target bits are the wider x86 instruction sets.
#undef NUV_KERNELS_RGB_BLOCKS
#undef NUV_KERNELS_X86_512
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3
#define NUV_KERNELS_RGB_BLOCKS 1
#else
#define NUV_KERNELS_RGB_BLOCKS 0
#endif
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
#define NUV_KERNELS_X86_512 1
#else
#define NUV_KERNELS_X86_512 0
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
#if NUV_KERNELS_X86_512
  return WideVec{_mm512_maddubs_epi16(unsignedBytes.raw, signedBytes.raw)};
#elif HWY_TARGET == HWY_AVX2
  return WideVec{_mm256_maddubs_epi16(unsignedBytes.raw, signedBytes.raw)};
#else
  return WideVec{_mm_maddubs_epi16(unsignedBytes.raw, signedBytes.raw)};
#endif
}

// 16-bit lanes of 0..255 narrowed to bytes, `low` into the first half of
// each 128-bit block and `high` into the second.
HWY_INLINE BlockVec narrowPairs(WideVec low, WideVec high) {
#if NUV_KERNELS_X86_512
  return BlockVec{_mm512_packus_epi16(low.raw, high.raw)};
#elif HWY_TARGET == HWY_AVX2
  return BlockVec{_mm256_packus_epi16(low.raw, high.raw)};
#else
  return BlockVec{_mm_packus_epi16(low.raw, high.raw)};
#endif
}

#if NUV_KERNELS_X86_512
// The twelve 128-bit blocks p0..p11 of three 512-bit vectors of pixels
// (p0..p3 in the first) make four groups; a group may sit in any block of
// A, B, C as long as its three parts share it.  Putting p0, p9, p6, p3 into
// A, the blocks each of them already occupies, makes A a blend of the three
// vectors; B and C are blends too, turned by one and two blocks.  So the
// groups take two cheap blends per vector and a rotation of B and of C,
// where cross-block permutations would take two per vector, and come out
// in the order 0, 3, 2, 1.
constexpr __mmask8 kBlock1 = 0x0C;  // the 64-bit lanes of block 1
constexpr __mmask8 kBlock2 = 0x30;

// Blocks turned down by `kBlocks`: block k takes block k + kBlocks (mod 4).
// The zero-masked forms, because GCC 12 warns about the undefined source
// of the plain ones.
template <int kBlocks>
HWY_INLINE __m512i rotateBlocks(__m512i v) {
  return _mm512_maskz_alignr_epi64(0xFF, v, v, 2 * kBlocks);
}

HWY_INLINE __m512i blendBlocks(__m512i rest, __m512i block1, __m512i block2) {
  return _mm512_mask_blend_epi64(kBlock2, _mm512_mask_blend_epi64(kBlock1, rest, block1), block2);
}

HWY_INLINE void regroup(__m512i v0, __m512i v1, __m512i v2, __m512i& a, __m512i& b, __m512i& c) {
  a = blendBlocks(v0, v2, v1);                       // p0 p9 p6 p3
  const __m512i inPlaceB = blendBlocks(v1, v0, v2);  // p4 p1 p10 p7
  const __m512i inPlaceC = blendBlocks(v2, v1, v0);  // p8 p5 p2 p11
  b = rotateBlocks<1>(inPlaceB);                     // p1 p10 p7 p4
  c = rotateBlocks<2>(inPlaceC);                     // p2 p11 p8 p5
}

HWY_INLINE void ungroup(__m512i a, __m512i b, __m512i c, __m512i& v0, __m512i& v1, __m512i& v2) {
  const __m512i inPlaceB = rotateBlocks<3>(b);  // p4 p1 p10 p7
  const __m512i inPlaceC = rotateBlocks<2>(c);  // p8 p5 p2 p11
  v0 = blendBlocks(a, inPlaceB, inPlaceC);
  v1 = blendBlocks(inPlaceB, inPlaceC, a);
  v2 = blendBlocks(inPlaceC, a, inPlaceB);
}

// The groups in pixel order, for a pass whose lanes must follow the pixels
// (the detection's running lanes): each vector takes three of its blocks
// from two vectors in one two-source permutation and the fourth from the
// third vector.  Measured on the Zen machine, this beat the blends and a
// permutation of the luminance back into pixel order by a fifth.
HWY_INLINE __m512i blocksOf(__m512i first, __m512i second, const std::int64_t* order) {
  return _mm512_permutex2var_epi64(first, _mm512_load_si512(order), second);
}

HWY_INLINE void regroupInPixelOrder(__m512i v0, __m512i v1, __m512i v2, __m512i& a, __m512i& b,
                                    __m512i& c) {
  // p0 p3 p6 | p1 p4 p7 from the first two vectors, p5 p8 p11 from the last two.
  alignas(64) static constexpr std::int64_t kA[8] = {0, 1, 6, 7, 12, 13, 0, 0};
  alignas(64) static constexpr std::int64_t kB[8] = {2, 3, 8, 9, 14, 15, 0, 0};
  alignas(64) static constexpr std::int64_t kC[8] = {0, 0, 2, 3, 8, 9, 14, 15};
  a = _mm512_mask_shuffle_i64x2(blocksOf(v0, v1, kA), 0xC0, v2, v2, _MM_SHUFFLE(1, 0, 0, 0));
  b = _mm512_mask_shuffle_i64x2(blocksOf(v0, v1, kB), 0xC0, v2, v2, _MM_SHUFFLE(2, 0, 0, 0));
  c = _mm512_mask_shuffle_i64x2(blocksOf(v1, v2, kC), 0x03, v0, v0, _MM_SHUFFLE(0, 0, 0, 2));
}
#endif

// Three vectors of pixels (3 x Lanes bytes in memory order) as the groups
// A, B, C: in pixel order with kPixelOrder, else in whatever order is
// fastest (the same for every call, and the one fromPixelGroups takes).
template <bool kPixelOrder>
HWY_INLINE void toPixelGroups(BlockVec v0, BlockVec v1, BlockVec v2, BlockVec& a, BlockVec& b,
                              BlockVec& c) {
#if NUV_KERNELS_X86_512
  if constexpr (kPixelOrder) {
    regroupInPixelOrder(v0.raw, v1.raw, v2.raw, a.raw, b.raw, c.raw);
  } else {
    regroup(v0.raw, v1.raw, v2.raw, a.raw, b.raw, c.raw);
  }
#elif HWY_TARGET == HWY_AVX2
  // Bytes 0..47 form the lower blocks, bytes 48..95 the upper ones.
  const BlockTag d;
  a = hn::ConcatUpperLower(d, v1, v0);
  b = hn::ConcatLowerUpper(d, v2, v0);
  c = hn::ConcatUpperLower(d, v2, v1);
#else
  a = v0;
  b = v1;
  c = v2;
#endif
}

template <bool kPixelOrder>
HWY_INLINE void loadPixelGroups(const std::uint8_t* pixels, BlockVec& a, BlockVec& b, BlockVec& c) {
  const BlockTag d;
  const std::size_t lanes = hn::Lanes(d);
  toPixelGroups<kPixelOrder>(hn::LoadU(d, pixels), hn::LoadU(d, pixels + lanes),
                             hn::LoadU(d, pixels + 2 * lanes), a, b, c);
}

// The groups of toPixelGroups<false> back in memory order.
HWY_INLINE void fromPixelGroups(BlockVec a, BlockVec b, BlockVec c, BlockVec& v0, BlockVec& v1,
                                BlockVec& v2) {
#if NUV_KERNELS_X86_512
  ungroup(a.raw, b.raw, c.raw, v0.raw, v1.raw, v2.raw);
#elif HWY_TARGET == HWY_AVX2
  const BlockTag d;
  v0 = hn::ConcatLowerLower(d, b, a);
  v1 = hn::ConcatUpperLower(d, a, c);
  v2 = hn::ConcatUpperUpper(d, c, b);
#else
  v0 = a;
  v1 = b;
  v2 = c;
#endif
}

// A 16-byte shuffle or weight table repeated over the widest vector, so
// that every target loads it as it is: a table repeated into each 128-bit
// block by a broadcast in the loop costs one shuffle more each time the
// compiler reloads it, as it does where registers run short.
struct BlockTable {
  alignas(64) std::uint8_t bytes[64];
};

constexpr BlockTable everyBlock(const std::uint8_t (&block)[16]) {
  BlockTable table{};
  for (std::size_t i = 0; i < 64; ++i) table.bytes[i] = block[i % 16];
  return table;
}

HWY_INLINE BlockVec tableOf(BlockTag d, const BlockTable& table) {
  return hn::Load(d, table.bytes);
}

// Bytes of one group gathered by two shuffles, from A and B or from B and C.
HWY_INLINE BlockVec gather2(BlockVec first, const BlockTable& fromFirst, BlockVec second,
                            const BlockTable& fromSecond) {
  const BlockTag d;
  return hn::Or(hn::TableLookupBytesOr0(first, tableOf(d, fromFirst)),
                hn::TableLookupBytesOr0(second, tableOf(d, fromSecond)));
}

// 77 c0 + 150 c1 + 29 c2 of the 16 pixels of every group in unsigned 16-bit
// lanes, pixels 0..7 in `low` and 8..15 in `high`.  The multiply-add takes
// one operand unsigned and one signed and saturates each sum of two
// products to a signed 16-bit value, so the green weight is split between
// the pairs (c0, c1) x (77, 51) and (c1, c2) x (99, 29): each pair's
// weights add up to 128, which keeps its sum within 128 x 255, and the
// pixels enter as they are.
HWY_INLINE void groupWeightedSums(BlockVec a, BlockVec b, BlockVec c, WideVec& low, WideVec& high) {
  constexpr std::uint8_t Z = kNoByte;
  // c0, c1 of pixels 0..7, then of pixels 8..15.
  static constexpr BlockTable kRedGreenLowA =
      everyBlock({0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, Z, Z, Z, Z, Z});
  static constexpr BlockTable kRedGreenLowB =
      everyBlock({Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 0, 2, 3, 5, 6});
  static constexpr BlockTable kRedGreenHighB =
      everyBlock({8, 9, 11, 12, 14, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z});
  static constexpr BlockTable kRedGreenHighC =
      everyBlock({Z, Z, Z, Z, Z, Z, 1, 2, 4, 5, 7, 8, 10, 11, 13, 14});
  // c1, c2 of pixels 0..7, then of pixels 8..15.
  static constexpr BlockTable kGreenBlueLowA =
      everyBlock({1, 2, 4, 5, 7, 8, 10, 11, 13, 14, Z, Z, Z, Z, Z, Z});
  static constexpr BlockTable kGreenBlueLowB =
      everyBlock({Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 0, 1, 3, 4, 6, 7});
  static constexpr BlockTable kGreenBlueHighB =
      everyBlock({9, 10, 12, 13, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z});
  static constexpr BlockTable kGreenBlueHighC =
      everyBlock({Z, Z, Z, Z, Z, 0, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15});
  constexpr std::uint8_t kRed = kRedWeight;
  constexpr std::uint8_t kGreenWithRed = 128 - kRedWeight;
  constexpr std::uint8_t kGreenWithBlue = kGreenWeight - kGreenWithRed;
  constexpr std::uint8_t kBlue = kBlueWeight;
  static_assert(kGreenWithBlue + kBlue <= 128, "each pair's weights keep its sum in 16 bits");
  static constexpr BlockTable kRedGreenWeights = everyBlock(
      {kRed, kGreenWithRed, kRed, kGreenWithRed, kRed, kGreenWithRed, kRed, kGreenWithRed, kRed,
       kGreenWithRed, kRed, kGreenWithRed, kRed, kGreenWithRed, kRed, kGreenWithRed});
  static constexpr BlockTable kGreenBlueWeights = everyBlock(
      {kGreenWithBlue, kBlue, kGreenWithBlue, kBlue, kGreenWithBlue, kBlue, kGreenWithBlue, kBlue,
       kGreenWithBlue, kBlue, kGreenWithBlue, kBlue, kGreenWithBlue, kBlue, kGreenWithBlue, kBlue});

  const BlockTag d;
  const BlockVec redGreenWeights = tableOf(d, kRedGreenWeights);
  const BlockVec greenBlueWeights = tableOf(d, kGreenBlueWeights);

  // The sums of both pairs (at most 256 x 255) wrap in 16 bits as signed
  // values but fit as unsigned ones.
  low = hn::Add(multiplyAddPairs(gather2(a, kRedGreenLowA, b, kRedGreenLowB), redGreenWeights),
                multiplyAddPairs(gather2(a, kGreenBlueLowA, b, kGreenBlueLowB), greenBlueWeights));
  high =
      hn::Add(multiplyAddPairs(gather2(b, kRedGreenHighB, c, kRedGreenHighC), redGreenWeights),
              multiplyAddPairs(gather2(b, kGreenBlueHighB, c, kGreenBlueHighC), greenBlueWeights));
}

// (77 c0 + 150 c1 + 29 c2 + 128) >> 8 of the 16 pixels of every group, in
// pixel order.
HWY_INLINE BlockVec groupLuminance(BlockVec a, BlockVec b, BlockVec c) {
  const hn::RepartitionToWide<BlockTag> d16;
  WideVec low, high;
  groupWeightedSums(a, b, c, low, high);
  const auto half = hn::Set(d16, 128);
  return narrowPairs(hn::ShiftRight<8>(hn::Add(low, half)), hn::ShiftRight<8>(hn::Add(high, half)));
}

// max(luminance - `below`, 0) of the 16 pixels of every group, in pixel
// order, for `below` from 1 up: ((s + 128) >> 8) - below is
// (s - (256 below - 128)) >> 8 wherever it is not negative, so one
// saturating subtract in 16 bits takes the place of the rounding's add and
// of the subtract in bytes.
template <std::uint8_t kBelow>
HWY_INLINE BlockVec groupLuminanceAbove(BlockVec a, BlockVec b, BlockVec c) {
  static_assert(kBelow >= 1, "the subtract takes the rounding's 128 out of a whole step");
  const hn::RepartitionToWide<BlockTag> d16;
  WideVec low, high;
  groupWeightedSums(a, b, c, low, high);
  const auto floor = hn::Set(d16, static_cast<std::uint16_t>(256U * kBelow - 128U));
  return narrowPairs(hn::ShiftRight<8>(hn::SaturatedSub(low, floor)),
                     hn::ShiftRight<8>(hn::SaturatedSub(high, floor)));
}

// One value per pixel (16 per group, in pixel order) repeated over the three
// bytes of its pixel, in the layout of A, B and C.
HWY_INLINE void spreadOverChannels(BlockVec perPixel, BlockVec& forA, BlockVec& forB,
                                   BlockVec& forC) {
  const BlockTag d;
  static constexpr BlockTable kToA = everyBlock({0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5});
  static constexpr BlockTable kToB = everyBlock({5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10});
  static constexpr BlockTable kToC =
      everyBlock({10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15});
  forA = hn::TableLookupBytes(perPixel, tableOf(d, kToA));
  forB = hn::TableLookupBytes(perPixel, tableOf(d, kToB));
  forC = hn::TableLookupBytes(perPixel, tableOf(d, kToC));
}

}  // namespace HWY_NAMESPACE
}  // namespace kernels
}  // namespace nuv
HWY_AFTER_NAMESPACE();
#endif  // NUV_KERNELS_RGB_BLOCKS

#endif  // NUV_KERNELS_RGB_BLOCKS_INL_H_
