// Fixed-point luminance of colour pixels, one byte lane per pixel, for every
// SIMD target: (77 c0 + 150 c1 + 29 c2 + 128) >> 8, as the scalar kernels.
//
// Included once per target by SimdKernels.cpp (foreach_target.h).
#if defined(NUV_KERNELS_LUMINANCE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NUV_KERNELS_LUMINANCE_INL_H_
#undef NUV_KERNELS_LUMINANCE_INL_H_
#else
#define NUV_KERNELS_LUMINANCE_INL_H_
#endif

#include <cstdint>

#include "hwy/highway.h"
#include "kernels/Kernels.h"

// The single-lane scalar target lacks the byte shuffles and wide lanes these
// kernels are made of; it falls back on the scalar reference instead.
#if HWY_TARGET != HWY_SCALAR
HWY_BEFORE_NAMESPACE();
namespace nuv {
namespace kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The weighted sum of a pixel needs 16 bits (at most 256 x 255 + 128), so
// each 16-bit lane works on the pixel of its even byte and, separately, on
// that of its odd byte; no lanes are reordered, which keeps every pixel in
// its byte.
template <class D, class V>
HWY_INLINE V luminance(D d, V c0, V c1, V c2) {
  const hn::RepartitionToWide<D> dw;
  const auto lowByte = hn::Set(dw, 0x00FF);
  const auto w0 = hn::Set(dw, kRedWeight);
  const auto w1 = hn::Set(dw, kGreenWeight);
  const auto w2 = hn::Set(dw, kBlueWeight);
  const auto half = hn::Set(dw, 128);
  const auto p0 = hn::BitCast(dw, c0);
  const auto p1 = hn::BitCast(dw, c1);
  const auto p2 = hn::BitCast(dw, c2);

  const auto evenSum =
      hn::Add(hn::Add(hn::Mul(hn::And(p0, lowByte), w0), hn::Mul(hn::And(p1, lowByte), w1)),
              hn::Add(hn::Mul(hn::And(p2, lowByte), w2), half));
  const auto oddSum =
      hn::Add(hn::Add(hn::Mul(hn::ShiftRight<8>(p0), w0), hn::Mul(hn::ShiftRight<8>(p1), w1)),
              hn::Add(hn::Mul(hn::ShiftRight<8>(p2), w2), half));
  // The odd pixel's luminance is the high byte of its sum, already in place.
  const auto even = hn::ShiftRight<8>(evenSum);
  const auto odd = hn::AndNot(lowByte, oddSum);
  return hn::BitCast(d, hn::Or(even, odd));
}

}  // namespace HWY_NAMESPACE
}  // namespace kernels
}  // namespace nuv
HWY_AFTER_NAMESPACE();
#endif  // HWY_TARGET != HWY_SCALAR

#endif  // NUV_KERNELS_LUMINANCE_INL_H_
