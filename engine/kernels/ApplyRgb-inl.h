// The colour apply kernel for every SIMD target.  Each pixel moves all three
// channels by the change the table makes to its luminance, clamped to
// 0..255; a table entry of 255 or 0 replaces the pixel with white or black.
// dst may equal src: a run of pixels is loaded before it is stored.  The
// x86 targets up to 256 bits keep the pixels in memory order (see
// RgbBlocks-inl.h); the others split them into channels.
//
// Included once per target by SimdKernels.cpp (foreach_target.h).
#if defined(NUV_KERNELS_APPLY_RGB_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NUV_KERNELS_APPLY_RGB_INL_H_
#undef NUV_KERNELS_APPLY_RGB_INL_H_
#else
#define NUV_KERNELS_APPLY_RGB_INL_H_
#endif

#include <cstdint>
#include <cstring>

#include "hwy/highway.h"
#include "kernels/Luminance-inl.h"
#include "kernels/RgbBlocks-inl.h"
#include "kernels/RowHead.h"
#include "kernels/ToneLookup-inl.h"

// The single-lane scalar target lacks the byte shuffles and wide lanes these
// kernels are made of; it falls back on the scalar reference instead.
#if HWY_TARGET != HWY_SCALAR
HWY_BEFORE_NAMESPACE();
namespace nuv {
namespace kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// lift and drop are the per-pixel change as two saturated halves, of which
// one is always 0: adding one and then taking the other away clamps like
// the signed sum.  White folds into lift as 255 and black into drop, so
// that the one add and the one subtraction also replace such pixels.
template <class D, class V>
HWY_INLINE void changeOfPixels(D d, V luma, V tone, V& lift, V& drop) {
  lift = hn::Or(hn::SaturatedSub(tone, luma), hn::VecFromMask(d, hn::Eq(tone, hn::Set(d, 0xFF))));
  drop = hn::Or(hn::SaturatedSub(luma, tone), hn::VecFromMask(d, hn::Eq(tone, hn::Zero(d))));
}

template <class V>
HWY_INLINE V shifted(V channel, V lift, V drop) {
  return hn::SaturatedSub(hn::SaturatedAdd(channel, lift), drop);
}

#if NUV_KERNELS_RGB_BLOCKS
// Maps `lanes` pixels (3 x lanes bytes) from src to dst, in memory order.
template <std::uint32_t kSlices, class D>
HWY_INLINE void applyRgbPixels(D d, const ToneSlices<kSlices>& slices, const std::uint8_t* src,
                               std::uint8_t* dst) {
  BlockVec a, b, c;
  loadPixelGroups(src, a, b, c);
  const BlockVec luma = groupLuminance(a, b, c);
  BlockVec lift, drop;
  changeOfPixels(d, luma, lookupTones(d, slices, luma), lift, drop);
  BlockVec liftA, liftB, liftC, dropA, dropB, dropC;
  spreadOverChannels(lift, liftA, liftB, liftC);
  spreadOverChannels(drop, dropA, dropB, dropC);
  storePixelGroups(shifted(a, liftA, dropA), shifted(b, liftB, dropB), shifted(c, liftC, dropC),
                   dst);
}
#else
// Maps `lanes` pixels (3 x lanes bytes) from src to dst, channel by channel.
template <std::uint32_t kSlices, class D>
HWY_INLINE void applyRgbPixels(D d, const ToneSlices<kSlices>& slices, const std::uint8_t* src,
                               std::uint8_t* dst) {
  hn::Vec<D> c0, c1, c2;
  hn::LoadInterleaved3(d, src, c0, c1, c2);
  const auto luma = luminance(d, c0, c1, c2);
  hn::Vec<D> lift, drop;
  changeOfPixels(d, luma, lookupTones(d, slices, luma), lift, drop);
  hn::StoreInterleaved3(shifted(c0, lift, drop), shifted(c1, lift, drop), shifted(c2, lift, drop),
                        d, dst);
}
#endif

template <std::uint32_t kSlices>
struct RgbRow {
  // Fewer than a vector of pixels, through a local buffer, so that no byte
  // outside them is read or written.
  static void runShort(const ToneSlices<kSlices>& slices, const std::uint8_t* src,
                       std::uint8_t* dst, std::size_t count) {
    const hn::ScalableTag<std::uint8_t> d;
    HWY_ALIGN std::uint8_t buffer[3 * HWY_MAX_BYTES] = {};
    std::memcpy(buffer, src, 3 * count);
    applyRgbPixels(d, slices, buffer, buffer);
    std::memcpy(dst, buffer, 3 * count);
  }

  static void runRow(const ToneSlices<kSlices>& slices, const std::uint8_t* src, std::uint8_t* dst,
                     std::size_t width) {
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t lanes = hn::Lanes(d);
    std::size_t x = pixelsUntilAligned(dst, 3, lanes);
    if (x + lanes > width) x = 0;
    if (x != 0) runShort(slices, src, dst, x);
    for (; x + lanes <= width; x += lanes) {
      applyRgbPixels(d, slices, src + 3 * x, dst + 3 * x);
    }
    if (x != width) runShort(slices, src + 3 * x, dst + 3 * x, width - x);
  }

  static void run(const std::uint8_t* table, const ToneRamp& ramp, const std::uint8_t* src,
                  std::uint8_t* dst, std::size_t width, std::uint32_t rows, std::size_t stride) {
    ToneSlices<kSlices> slices;
    fillToneSlices(table, ramp, slices);
    for (std::uint32_t y = 0; y < rows; ++y) {
      runRow(slices, src + y * stride, dst + y * stride, width);
    }
  }
};

// Depth 24.  Reads and writes exactly 3 x `width` bytes of each of `rows`
// rows, `stride` bytes apart; the table is planned once for all of them.
// The vector loop stores to aligned addresses; the pixels before and after
// it go through a local buffer.
inline void applyRgbRows(const unsigned char* table, const unsigned char* src, unsigned char* dst,
                         std::uint32_t width, std::uint32_t rows, std::size_t stride) {
  const ToneRamp ramp = planToneRamp(table);
  rowKernelFor<RgbRow>(ramp)(table, ramp, src, dst, width, rows, stride);
}

inline void applyRgbRow(const unsigned char* table, const unsigned char* src, unsigned char* dst,
                        std::uint32_t width) {
  applyRgbRows(table, src, dst, width, 1, 0);
}

}  // namespace HWY_NAMESPACE
}  // namespace kernels
}  // namespace nuv
HWY_AFTER_NAMESPACE();
#endif  // HWY_TARGET != HWY_SCALAR

#endif  // NUV_KERNELS_APPLY_RGB_INL_H_
