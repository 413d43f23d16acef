// The local-whitening kernels for every SIMD target: each pixel lifted by
// its gain, interpolated between two map rows, then mapped through the tone
// table as Apply maps it (colour pixels by the hue-keeping rule of the
// colour apply kernel, on the lifted luminance).  dst may equal src: a run
// of pixels is loaded before it is stored.
//
// The gains are 16-bit, so each half of a byte vector is widened for the
// lift: the interpolation step is one signed multiply-high (twice the
// difference of the two gains, at most 1536, by a weight below 32768), and
// (v x g) >> 8 is the unsigned multiply-high of v x 256 by g, both exactly
// the scalar reference's integer steps.  The pixels that do not fill a
// vector at the end of a row go through the scalar reference.
//
// Included once per target by SimdKernels.cpp (foreach_target.h).
#if defined(NUV_KERNELS_APPLY_LOCAL_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NUV_KERNELS_APPLY_LOCAL_INL_H_
#undef NUV_KERNELS_APPLY_LOCAL_INL_H_
#else
#define NUV_KERNELS_APPLY_LOCAL_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "hwy/highway.h"
#include "kernels/ApplyRgb-inl.h"
#include "kernels/ColumnStats-inl.h"
#include "kernels/Kernels.h"
#include "kernels/LocalScalar.h"
#include "kernels/RgbBlocks-inl.h"
#include "kernels/ToneLookup-inl.h"

// The single-lane scalar target lacks the byte shuffles and wide lanes these
// kernels are made of; it falls back on the scalar reference instead.
#if HWY_TARGET != HWY_SCALAR
HWY_BEFORE_NAMESPACE();
namespace nuv {
namespace kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The gains of Lanes(d) pixels between two map rows, as the lift widens
// the pixels: `low` for the pixels of the lower 16-bit lanes, `high` for
// the others; per half the gain of the upper map row and twice the step to
// the lower one (2 (below - above) wraps as unsigned and is exact as
// signed).  Loaded once for the rows that share the two map rows.
template <class D>
struct GainSpans {
  using D16 = hn::Repartition<std::uint16_t, D>;
  using DI16 = hn::Repartition<std::int16_t, D>;
  hn::Vec<D16> lowFirst, highFirst;
  hn::Vec<DI16> lowTwice, highTwice;
};

template <class D16>
HWY_INLINE hn::Vec<hn::RebindToSigned<D16>> twiceTheStep(D16 d16, hn::Vec<D16> first,
                                                         const std::uint16_t* below) {
  const hn::RebindToSigned<D16> di16;
  return hn::BitCast(di16, hn::ShiftLeft<1>(hn::Sub(hn::LoadU(d16, below), first)));
}

// The gains `weight` of the way from the upper map row to the lower one.
template <class D16>
HWY_INLINE hn::Vec<D16> gainsAt(D16 d16, hn::Vec<D16> first, hn::Vec<hn::RebindToSigned<D16>> twice,
                                hn::Vec<hn::RebindToSigned<D16>> weight) {
  return hn::Add(first, hn::BitCast(d16, hn::MulHigh(twice, weight)));
}

// The lifted tones of Lanes(d) pixels.  (tone x gain) >> 8 is at most
// 255 x 1024 / 256 = 1020, so the signed saturation of the narrowing caps
// it at 255 as the reference's min does, with no 16-bit min (which SSSE3
// lacks).
#if NUV_KERNELS_RGB_BLOCKS
// On x86 the byte unpacks and the saturating pack work within each 128-bit
// block: unpacked above zero bytes, each block's lower and upper eight
// tones become tone x 256 in 16-bit lanes, and the pack puts the lifted
// ones back in place.  The gains, loaded in pixel order, are regrouped
// into the same blocks.
template <class D>
HWY_INLINE GainSpans<D> loadGainSpans(D /* d */, const std::uint16_t* above,
                                      const std::uint16_t* below) {
  const hn::Repartition<std::uint16_t, D> d16;
  const std::size_t half = hn::Lanes(d16);
  const auto first = hn::LoadU(d16, above);
  const auto second = hn::LoadU(d16, above + half);
  GainSpans<D> spans{first, second, twiceTheStep(d16, first, below),
                     twiceTheStep(d16, second, below + half)};
#if NUV_KERNELS_X86_512
  alignas(64) static constexpr std::int64_t kLowerHalves[8] = {0, 1, 4, 5, 8, 9, 12, 13};
  alignas(64) static constexpr std::int64_t kUpperHalves[8] = {2, 3, 6, 7, 10, 11, 14, 15};
  const __m512i lower = _mm512_load_si512(kLowerHalves);
  const __m512i upper = _mm512_load_si512(kUpperHalves);
  const GainSpans<D> inOrder = spans;
  spans.lowFirst.raw =
      _mm512_permutex2var_epi64(inOrder.lowFirst.raw, lower, inOrder.highFirst.raw);
  spans.highFirst.raw =
      _mm512_permutex2var_epi64(inOrder.lowFirst.raw, upper, inOrder.highFirst.raw);
  spans.lowTwice.raw =
      _mm512_permutex2var_epi64(inOrder.lowTwice.raw, lower, inOrder.highTwice.raw);
  spans.highTwice.raw =
      _mm512_permutex2var_epi64(inOrder.lowTwice.raw, upper, inOrder.highTwice.raw);
#elif HWY_TARGET == HWY_AVX2
  const GainSpans<D> inOrder = spans;
  const hn::Repartition<std::int16_t, D> di16;
  spans.lowFirst = hn::ConcatLowerLower(d16, inOrder.highFirst, inOrder.lowFirst);
  spans.highFirst = hn::ConcatUpperUpper(d16, inOrder.highFirst, inOrder.lowFirst);
  spans.lowTwice = hn::ConcatLowerLower(di16, inOrder.highTwice, inOrder.lowTwice);
  spans.highTwice = hn::ConcatUpperUpper(di16, inOrder.highTwice, inOrder.lowTwice);
#endif
  return spans;
}

// The lifted tones of the pixels of each 16-bit half, (tone x gain) >> 8,
// up to 1020.
template <class D>
struct LiftedHalves {
  hn::Vec<hn::Repartition<std::uint16_t, D>> low, high;
};

template <class D>
HWY_INLINE LiftedHalves<D> liftedHalves(D d, hn::Vec<D> tones, const GainSpans<D>& spans,
                                        hn::Vec<hn::Repartition<std::int16_t, D>> weight) {
  const hn::Repartition<std::uint16_t, D> d16;
  const auto zero = hn::Zero(d);
  return {hn::MulHigh(hn::BitCast(d16, hn::InterleaveLower(d, zero, tones)),
                      gainsAt(d16, spans.lowFirst, spans.lowTwice, weight)),
          hn::MulHigh(hn::BitCast(d16, hn::InterleaveUpper(d, zero, tones)),
                      gainsAt(d16, spans.highFirst, spans.highTwice, weight))};
}

// The halves back in the pixels' places, saturated at 255.
template <class D>
HWY_INLINE hn::Vec<D> narrowedHalves(D /* d */, const LiftedHalves<D>& halves) {
  hn::Vec<D> narrowed;
#if NUV_KERNELS_X86_512
  narrowed.raw = _mm512_packus_epi16(halves.low.raw, halves.high.raw);
#elif HWY_TARGET == HWY_AVX2
  narrowed.raw = _mm256_packus_epi16(halves.low.raw, halves.high.raw);
#else
  narrowed.raw = _mm_packus_epi16(halves.low.raw, halves.high.raw);
#endif
  return narrowed;
}
#else
template <class D>
HWY_INLINE GainSpans<D> loadGainSpans(D /* d */, const std::uint16_t* above,
                                      const std::uint16_t* below) {
  const hn::Repartition<std::uint16_t, D> d16;
  const std::size_t half = hn::Lanes(d16);
  const auto first = hn::LoadU(d16, above);
  const auto second = hn::LoadU(d16, above + half);
  return GainSpans<D>{first, second, twiceTheStep(d16, first, below),
                      twiceTheStep(d16, second, below + half)};
}

template <class D>
struct LiftedHalves {
  hn::Vec<hn::Repartition<std::uint16_t, D>> low, high;
};

template <class D>
HWY_INLINE LiftedHalves<D> liftedHalves(D, hn::Vec<D> tones, const GainSpans<D>& spans,
                                        hn::Vec<hn::Repartition<std::int16_t, D>> weight) {
  const hn::Repartition<std::uint16_t, D> d16;
  const hn::Half<D> dh;
  const auto lift = [&](auto halfTones, hn::Vec<decltype(d16)> first,
                        hn::Vec<hn::Repartition<std::int16_t, D>> twice) {
    const auto scaled = hn::ShiftLeft<8>(hn::PromoteTo(d16, halfTones));
    return hn::MulHigh(scaled, gainsAt(d16, first, twice, weight));
  };
  return {lift(hn::LowerHalf(dh, tones), spans.lowFirst, spans.lowTwice),
          lift(hn::UpperHalf(dh, tones), spans.highFirst, spans.highTwice)};
}

template <class D>
HWY_INLINE hn::Vec<D> narrowedHalves(D d, const LiftedHalves<D>& halves) {
  const hn::Repartition<std::int16_t, D> di16;
  const hn::Half<D> dh;
  return hn::Combine(d, hn::DemoteTo(dh, hn::BitCast(di16, halves.high)),
                     hn::DemoteTo(dh, hn::BitCast(di16, halves.low)));
}
#endif

template <class D>
HWY_INLINE hn::Vec<D> liftedByGains(D d, hn::Vec<D> tones, const GainSpans<D>& spans,
                                    hn::Vec<hn::Repartition<std::int16_t, D>> weight) {
  return narrowedHalves(d, liftedHalves(d, tones, spans, weight));
}

// The table's tones of the lifted pixels.  A computed ramp is applied to
// the 16-bit lifts before they are narrowed: below 255 its steps are
// exactly those of lookupTones, and from 255 on the ramp only adds, so the
// narrowing's saturation gives the 255 that the table has there.  A steep
// ramp goes through the narrowed lifts instead: its form needs the lifts
// in bytes.
template <std::uint32_t kSlices, class D>
HWY_INLINE hn::Vec<D> tonesOfLifted(D d, const ToneSlices<kSlices>& slices, hn::Vec<D> tones,
                                    const GainSpans<D>& spans,
                                    hn::Vec<hn::Repartition<std::int16_t, D>> weight) {
  if constexpr (isComputedRamp(kSlices)) {
    if (rampIsSteep(slices)) return lookupTones(d, slices, liftedByGains(d, tones, spans, weight));
    const hn::Repartition<std::uint16_t, D> d16;
    const auto base = hn::Set(d16, slices.rampBase);
    const auto step = hn::Set(d16, slices.rampStep);
    LiftedHalves<D> halves = liftedHalves(d, tones, spans, weight);
    halves.low = hn::Add(halves.low, hn::MulHigh(hn::SaturatedSub(halves.low, base), step));
    halves.high = hn::Add(halves.high, hn::MulHigh(hn::SaturatedSub(halves.high, base), step));
    return narrowedHalves(d, halves);
  } else {
    return lookupTones(d, slices, liftedByGains(d, tones, spans, weight));
  }
}

#if NUV_KERNELS_RGB_BLOCKS
// Stores the groups of toPixelGroups<true> in memory order.  The gains
// follow the pixels, so the colour kernel keeps its groups in pixel order;
// up to 256 bits that is the order fromPixelGroups takes back, on 512 bits
// each vector gathers its four blocks from the groups again: v0 = a0 b0 c0
// a1, v1 = b1 c1 a2 b2, v2 = c2 a3 b3 c3.
HWY_INLINE void storePixelOrderGroups(BlockVec a, BlockVec b, BlockVec c, std::uint8_t* pixels) {
  const BlockTag d;
  const std::size_t lanes = hn::Lanes(d);
  BlockVec v0, v1, v2;
#if NUV_KERNELS_X86_512
  alignas(64) static constexpr std::int64_t kFirst[8] = {0, 1, 8, 9, 0, 0, 2, 3};
  alignas(64) static constexpr std::int64_t kSecond[8] = {2, 3, 10, 11, 0, 0, 4, 5};
  alignas(64) static constexpr std::int64_t kThird[8] = {4, 5, 14, 15, 0, 0, 6, 7};
  const __m512i first = _mm512_permutex2var_epi64(a.raw, _mm512_load_si512(kFirst), b.raw);
  const __m512i second = _mm512_permutex2var_epi64(b.raw, _mm512_load_si512(kSecond), c.raw);
  const __m512i third = _mm512_permutex2var_epi64(c.raw, _mm512_load_si512(kThird), a.raw);
  // Block 2 of each (qwords 4 and 5) from the group vector that is left.
  v0.raw = _mm512_mask_shuffle_i64x2(first, 0x30, c.raw, c.raw, _MM_SHUFFLE(0, 0, 0, 0));
  v1.raw = _mm512_mask_shuffle_i64x2(second, 0x30, a.raw, a.raw, _MM_SHUFFLE(0, 2, 0, 0));
  v2.raw = _mm512_mask_shuffle_i64x2(third, 0x30, b.raw, b.raw, _MM_SHUFFLE(0, 3, 0, 0));
#else
  fromPixelGroups(a, b, c, v0, v1, v2);
#endif
  hn::StoreU(v0, d, pixels);
  hn::StoreU(v1, d, pixels + lanes);
  hn::StoreU(v2, d, pixels + 2 * lanes);
}
#endif

// Lanes(d) grey pixels from src to dst.
struct LocalGreyPixels {
  static constexpr std::size_t kBytesPerPixel = 1;
  static constexpr std::uint32_t kRowsTogether = 4;
  static constexpr ApplyLocalRowsFn kReference = applyLocalGreyRowsScalar;
  template <std::uint32_t kSlices, class D>
  HWY_INLINE void operator()(D d, const ToneSlices<kSlices>& slices, const GainSpans<D>& gains,
                             hn::Vec<hn::Repartition<std::int16_t, D>> weight,
                             const std::uint8_t* src, std::uint8_t* dst) const {
    hn::StoreU(tonesOfLifted(d, slices, hn::LoadU(d, src), gains, weight), d, dst);
  }
};

// Lanes(d) colour pixels (3 x Lanes bytes) from src to dst.
struct LocalRgbPixels {
  static constexpr std::size_t kBytesPerPixel = 3;
  // A colour pixel's work leaves no registers to keep the gains in.
  static constexpr std::uint32_t kRowsTogether = 1;
  static constexpr ApplyLocalRowsFn kReference = applyLocalRgbRowsScalar;
  template <std::uint32_t kSlices, class D>
  HWY_INLINE void operator()(D d, const ToneSlices<kSlices>& slices, const GainSpans<D>& gains,
                             hn::Vec<hn::Repartition<std::int16_t, D>> weight,
                             const std::uint8_t* src, std::uint8_t* dst) const {
#if NUV_KERNELS_RGB_BLOCKS
    BlockVec a, b, c;
    loadPixelGroups<true>(src, a, b, c);
    const BlockVec luma = groupLuminance(a, b, c);
    const BlockVec tone = tonesOfLifted(d, slices, luma, gains, weight);
    BlockVec lift, drop;
    changeOfPixels(d, luma, tone, lift, drop);
    BlockVec liftA, liftB, liftC;
    spreadOverChannels(lift, liftA, liftB, liftC);
    // As in Apply: a drop that is 0 everywhere is not spread.
    if (hn::AllTrue(d, hn::Eq(drop, hn::Zero(d)))) {
      storePixelOrderGroups(hn::SaturatedAdd(a, liftA), hn::SaturatedAdd(b, liftB),
                            hn::SaturatedAdd(c, liftC), dst);
      return;
    }
    BlockVec dropA, dropB, dropC;
    spreadOverChannels(drop, dropA, dropB, dropC);
    storePixelOrderGroups(shifted(a, liftA, dropA), shifted(b, liftB, dropB),
                          shifted(c, liftC, dropC), dst);
#else
    hn::Vec<D> c0, c1, c2;
    hn::LoadInterleaved3(d, src, c0, c1, c2);
    const auto luma = luminance(d, c0, c1, c2);
    const auto tone = tonesOfLifted(d, slices, luma, gains, weight);
    hn::Vec<D> lift, drop;
    changeOfPixels(d, luma, tone, lift, drop);
    hn::StoreInterleaved3(shifted(c0, lift, drop), shifted(c1, lift, drop), shifted(c2, lift, drop),
                          d, dst);
#endif
  }
};

template <class Pixels>
struct LocalRows {
  // kRows rows from `from` and `to` on, all of whose pixels read the same
  // gains of the two map rows: each vector of gains is loaded once for all
  // of them.
  template <std::uint32_t kRows, std::uint32_t kSlices>
  static HWY_INLINE void group(const std::uint8_t* table, const ToneSlices<kSlices>& slices,
                               const std::uint16_t* above, const std::uint16_t* below,
                               const std::uint16_t* weights, const std::uint8_t* from,
                               std::uint8_t* to, std::uint32_t width, std::size_t stride) {
    const hn::ScalableTag<std::uint8_t> d;
    const hn::Repartition<std::int16_t, decltype(d)> di16;
    const std::size_t lanes = hn::Lanes(d);
    const std::size_t vectorEnd = width / lanes * lanes;
    for (std::size_t x = 0; x < vectorEnd; x += lanes) {
      const GainSpans<hn::ScalableTag<std::uint8_t>> gains = loadGainSpans(d, above + x, below + x);
      const std::size_t at = Pixels::kBytesPerPixel * x;
      for (std::uint32_t k = 0; k < kRows; ++k) {
        Pixels()(d, slices, gains, hn::Set(di16, static_cast<std::int16_t>(weights[k])),
                 from + k * stride + at, to + k * stride + at);
      }
    }
    if (vectorEnd != width) {
      const std::size_t restOffset = vectorEnd * Pixels::kBytesPerPixel;
      Pixels::kReference(table, above + vectorEnd, below + vectorEnd, weights, kRows,
                         from + restOffset, to + restOffset,
                         static_cast<std::uint32_t>(width - vectorEnd), stride);
    }
  }

  template <std::uint32_t kSlices>
  struct Kernel {
    static void run(const std::uint8_t* table, const ToneRamp& ramp, const std::uint16_t* above,
                    const std::uint16_t* below, const std::uint16_t* weights, std::uint32_t rows,
                    const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                    std::size_t stride) {
      ToneSlices<kSlices> slices;
      fillToneSlices(table, ramp, slices);
      std::uint32_t r = 0;
      for (; r + Pixels::kRowsTogether <= rows; r += Pixels::kRowsTogether) {
        group<Pixels::kRowsTogether>(table, slices, above, below, weights + r, src + r * stride,
                                     dst + r * stride, width, stride);
      }
      for (; r < rows; ++r) {
        group<1>(table, slices, above, below, weights + r, src + r * stride, dst + r * stride,
                 width, stride);
      }
    }
  };
};

// `rows` rows of exactly `width` pixels, `stride` bytes apart; the table
// is planned once for all of them.
template <class Pixels>
HWY_INLINE void applyLocalRows(const unsigned char* table, const std::uint16_t* above,
                               const std::uint16_t* below, const std::uint16_t* weights,
                               std::uint32_t rows, const unsigned char* src, unsigned char* dst,
                               std::uint32_t width, std::size_t stride) {
  const ToneRamp ramp = planToneRamp(table);
  rowKernelFor<LocalRows<Pixels>::template Kernel>(ramp)(table, ramp, above, below, weights, rows,
                                                         src, dst, width, stride);
}

inline void applyLocalGreyRows(const unsigned char* table, const std::uint16_t* above,
                               const std::uint16_t* below, const std::uint16_t* weights,
                               std::uint32_t rows, const unsigned char* src, unsigned char* dst,
                               std::uint32_t width, std::size_t stride) {
  applyLocalRows<LocalGreyPixels>(table, above, below, weights, rows, src, dst, width, stride);
}

inline void applyLocalRgbRows(const unsigned char* table, const std::uint16_t* above,
                              const std::uint16_t* below, const std::uint16_t* weights,
                              std::uint32_t rows, const unsigned char* src, unsigned char* dst,
                              std::uint32_t width, std::size_t stride) {
  applyLocalRows<LocalRgbPixels>(table, above, below, weights, rows, src, dst, width, stride);
}

}  // namespace HWY_NAMESPACE
}  // namespace kernels
}  // namespace nuv
HWY_AFTER_NAMESPACE();
#endif  // HWY_TARGET != HWY_SCALAR

#endif  // NUV_KERNELS_APPLY_LOCAL_INL_H_
