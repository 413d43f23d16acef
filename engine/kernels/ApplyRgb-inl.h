// The colour apply kernel for every SIMD target.  Each pixel moves all three
// channels by the change the table makes to its luminance, clamped to
// 0..255; a table entry of 255 or 0 replaces the pixel with white or black.
// dst may equal src: a run of pixels is loaded before it is stored.  The
// x86 targets keep the pixels in memory order (see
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
#include "kernels/ApplyRows-inl.h"
#include "kernels/Luminance-inl.h"
#include "kernels/RgbBlocks-inl.h"
#include "kernels/RgbPermutes-inl.h"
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

// The same for a computed ramp, which never darkens: its tone is the
// luminance plus a lift, saturated, so the change is that lift, or white
// where the sum reaches 255, and only luminance 0 maps to 0 (black).
template <class D, class V, class Slices>
HWY_INLINE void changeOfRamp(D d, const Slices& slices, V luma, V& lift, V& drop) {
  const V ramp = rampLifts(d, slices.rampBase, rampIsSteep(slices), slices.rampStep, luma);
  const V white = hn::Set(d, 0xFF);
  lift = hn::Or(ramp, hn::VecFromMask(d, hn::Eq(hn::SaturatedAdd(luma, ramp), white)));
  drop = hn::VecFromMask(d, hn::Eq(luma, hn::Zero(d)));
}

// The change to pixels of luminance `luma`, however the table is looked up.
template <std::uint32_t kSlices, class D, class V>
HWY_INLINE void changeOfLuminance(D d, const ToneSlices<kSlices>& slices, V luma, V& lift,
                                  V& drop) {
  if constexpr (isComputedRamp(kSlices)) {
    changeOfRamp(d, slices, luma, lift, drop);
  } else {
    changeOfPixels(d, luma, lookupTones(d, slices, luma), lift, drop);
  }
}

template <class V>
HWY_INLINE V shifted(V channel, V lift, V drop) {
  return hn::SaturatedSub(hn::SaturatedAdd(channel, lift), drop);
}

#if NUV_KERNELS_RGB_BLOCKS
// Whether every byte of the three vectors lies above its channel's bound
// (fillPaperFloors), under which every pixel's luminance lies in the
// table's white run: most runs of a page are plain paper, and this takes 7
// operations where their luminance alone takes 25.  Never true for a table
// that does not end in 255.
template <std::uint32_t kSlices, class D>
HWY_INLINE bool allPaperWhite(D d, const ToneSlices<kSlices>& slices, BlockVec v0, BlockVec v1,
                              BlockVec v2) {
  const std::size_t lanes = hn::Lanes(d);
  const BlockVec above0 = hn::SaturatedSub(v0, hn::Load(d, slices.paperFloors));
  const BlockVec above1 = hn::SaturatedSub(v1, hn::Load(d, slices.paperFloors + lanes));
  const BlockVec above2 = hn::SaturatedSub(v2, hn::Load(d, slices.paperFloors + 2 * lanes));
  return hn::AllFalse(d, hn::Eq(hn::Min(hn::Min(above0, above1), above2), hn::Zero(d)));
}

#if NUV_KERNELS_BYTE_PERMUTES
// Maps the pixels of three vectors (3 x lanes bytes, memory order) in place.
template <std::uint32_t kSlices, class D>
HWY_INLINE void mapPixelVectors(D d, const ToneSlices<kSlices>& slices, BlockVec& v0, BlockVec& v1,
                                BlockVec& v2) {
  const BlockVec luma{pixelLuminance(v0.raw, v1.raw, v2.raw)};
  BlockVec lift, drop;
  if constexpr (kSlices == kWholeTable) {
    // The change itself looked up, planned once per call.
    lift = permutedEntries(slices.lift, luma);
    drop = permutedEntries(slices.drop, luma);
  } else {
    changeOfPixels(d, luma, lookupTones(d, slices, luma), lift, drop);
  }
  BlockVec lift0, lift1, lift2;
  spreadOverPixels(lift.raw, lift0.raw, lift1.raw, lift2.raw);
  // As below: a drop that is 0 everywhere is not spread.
  if (hn::AllTrue(d, hn::Eq(drop, hn::Zero(d)))) {
    v0 = hn::SaturatedAdd(v0, lift0);
    v1 = hn::SaturatedAdd(v1, lift1);
    v2 = hn::SaturatedAdd(v2, lift2);
    return;
  }
  BlockVec drop0, drop1, drop2;
  spreadOverPixels(drop.raw, drop0.raw, drop1.raw, drop2.raw);
  v0 = shifted(v0, lift0, drop0);
  v1 = shifted(v1, lift1, drop1);
  v2 = shifted(v2, lift2, drop2);
}
#else
// Maps the pixels of three vectors (3 x lanes bytes, memory order) in place.
template <std::uint32_t kSlices, class D>
HWY_INLINE void mapPixelVectors(D d, const ToneSlices<kSlices>& slices, BlockVec& v0, BlockVec& v1,
                                BlockVec& v2) {
  BlockVec a, b, c;
  toPixelGroups<false>(v0, v1, v2, a, b, c);
  const BlockVec luma = groupLuminance(a, b, c);
  BlockVec lift, drop;
  bool dropsNothing;
  if constexpr (isComputedRamp(kSlices)) {
    // As changeOfRamp, with its test for white telling whether the whole
    // run turns white and its drop a plain mask: two tests fewer.
    const BlockVec ramp = rampLifts(d, slices.rampBase, rampIsSteep(slices), slices.rampStep, luma);
    const auto white = hn::Eq(hn::SaturatedAdd(luma, ramp), hn::Set(d, 0xFF));
    if (hn::AllTrue(d, white)) {
      v0 = v1 = v2 = hn::Set(d, 0xFF);
      return;
    }
    lift = hn::Or(ramp, hn::VecFromMask(d, white));
    const auto black = hn::Eq(luma, hn::Zero(d));
    dropsNothing = hn::AllFalse(d, black);
    drop = hn::VecFromMask(d, black);
  } else {
    if (hn::AllFalse(d,
                     hn::Eq(hn::SaturatedSub(luma, hn::Set(d, slices.whiteLast)), hn::Zero(d)))) {
      v0 = v1 = v2 = hn::Set(d, 0xFF);
      return;
    }
    changeOfLuminance(d, slices, luma, lift, drop);
    dropsNothing = hn::AllTrue(d, hn::Eq(drop, hn::Zero(d)));
  }
  BlockVec liftA, liftB, liftC;
  spreadOverChannels(lift, liftA, liftB, liftC);
  // Whitening tables darken only pixels of luminance 0 (to black), which
  // most runs of pixels lack: spreading a drop that is 0 everywhere would
  // cost as many shuffles as the lift.
  if (dropsNothing) {
    fromPixelGroups(hn::SaturatedAdd(a, liftA), hn::SaturatedAdd(b, liftB),
                    hn::SaturatedAdd(c, liftC), v0, v1, v2);
    return;
  }
  BlockVec dropA, dropB, dropC;
  spreadOverChannels(drop, dropA, dropB, dropC);
  fromPixelGroups(shifted(a, liftA, dropA), shifted(b, liftB, dropB), shifted(c, liftC, dropC), v0,
                  v1, v2);
}
#endif

template <bool kStreamed, class D>
HWY_INLINE void storePixelVectors(D d, BlockVec v0, BlockVec v1, BlockVec v2, std::uint8_t* dst) {
  const std::size_t lanes = hn::Lanes(d);
  if constexpr (kStreamed) {
    hn::Stream(v0, d, dst);
    hn::Stream(v1, d, dst + lanes);
    hn::Stream(v2, d, dst + 2 * lanes);
  } else {
    hn::StoreU(v0, d, dst);
    hn::StoreU(v1, d, dst + lanes);
    hn::StoreU(v2, d, dst + 2 * lanes);
  }
}

// Maps `lanes` pixels (3 x lanes bytes) from src to dst; kStreamed writes
// them past the caches.  Runs of paper store white straight away, on a
// path of their own.
template <bool kStreamed, std::uint32_t kSlices, class D>
HWY_INLINE void applyRgbPixels(D d, const ToneSlices<kSlices>& slices, const std::uint8_t* src,
                               std::uint8_t* dst) {
  const std::size_t lanes = hn::Lanes(d);
  BlockVec v0 = hn::LoadU(d, src);
  BlockVec v1 = hn::LoadU(d, src + lanes);
  BlockVec v2 = hn::LoadU(d, src + 2 * lanes);
#if !NUV_KERNELS_BYTE_PERMUTES
  if (allPaperWhite(d, slices, v0, v1, v2)) {
    const BlockVec white = hn::Set(d, 0xFF);
    storePixelVectors<kStreamed>(d, white, white, white, dst);
    return;
  }
#endif
  mapPixelVectors(d, slices, v0, v1, v2);
  storePixelVectors<kStreamed>(d, v0, v1, v2, dst);
}
#else
// Maps `lanes` pixels (3 x lanes bytes) from src to dst, channel by channel.
template <bool kStreamed, std::uint32_t kSlices, class D>
HWY_INLINE void applyRgbPixels(D d, const ToneSlices<kSlices>& slices, const std::uint8_t* src,
                               std::uint8_t* dst) {
  hn::Vec<D> c0, c1, c2;
  hn::LoadInterleaved3(d, src, c0, c1, c2);
  const auto luma = luminance(d, c0, c1, c2);
  hn::Vec<D> lift, drop;
  changeOfLuminance(d, slices, luma, lift, drop);
  // Interleaved stores have no streaming form; these targets store plainly.
  hn::StoreInterleaved3(shifted(c0, lift, drop), shifted(c1, lift, drop), shifted(c2, lift, drop),
                        d, dst);
}
#endif

// Three bytes per pixel, moved together by the change of their luminance.
template <std::uint32_t kSlices>
struct RgbMap {
  static constexpr std::size_t kBytesPerPixel = 3;
  static constexpr bool kStreams = NUV_KERNELS_RGB_BLOCKS;
  // A vector of colour pixels is work enough for a step of the loop: four
  // of them inlined in one took 10% longer on SSE4 and SSSE3.
  static constexpr bool kPlainLines = false;
  static constexpr bool kPaperFloors = NUV_KERNELS_RGB_BLOCKS && !NUV_KERNELS_BYTE_PERMUTES;

  template <bool kStreamed>
  static HWY_INLINE void vector(const ToneSlices<kSlices>& slices, const std::uint8_t* src,
                                std::uint8_t* dst) {
    applyRgbPixels<kStreamed>(hn::ScalableTag<std::uint8_t>(), slices, src, dst);
  }

  // kCacheLine pixels (three lines of dst), written past the caches with
  // kStreamed.
  template <bool kStreamed>
  static HWY_INLINE void line(const ToneSlices<kSlices>& slices, const std::uint8_t* src,
                              std::uint8_t* dst) {
    const std::size_t lanes = hn::Lanes(hn::ScalableTag<std::uint8_t>());
    for (std::size_t x = 0; x < kCacheLine; x += lanes) {
      vector<kStreamed>(slices, src + kBytesPerPixel * x, dst + kBytesPerPixel * x);
    }
  }

  static void partial(const ToneSlices<kSlices>& slices, const std::uint8_t* src, std::uint8_t* dst,
                      std::size_t count) {
    const hn::ScalableTag<std::uint8_t> d;
#if NUV_KERNELS_X86_512
    // Masked loads and stores touch no byte outside the pixels.
    const std::size_t lanes = hn::Lanes(d);
    const std::size_t bytes = 3 * count;
    const auto maskFrom = [&](std::size_t from)
                              HWY_ATTR { return hn::FirstN(d, bytes > from ? bytes - from : 0); };
    BlockVec v0 = hn::MaskedLoad(maskFrom(0), d, src);
    BlockVec v1 = hn::MaskedLoad(maskFrom(lanes), d, src + lanes);
    BlockVec v2 = hn::MaskedLoad(maskFrom(2 * lanes), d, src + 2 * lanes);
    mapPixelVectors(d, slices, v0, v1, v2);
    hn::BlendedStore(v0, maskFrom(0), d, dst);
    hn::BlendedStore(v1, maskFrom(lanes), d, dst + lanes);
    hn::BlendedStore(v2, maskFrom(2 * lanes), d, dst + 2 * lanes);
#else
    HWY_ALIGN std::uint8_t buffer[3 * HWY_MAX_BYTES] = {};
    std::memcpy(buffer, src, 3 * count);
    applyRgbPixels<false>(d, slices, buffer, buffer);
    std::memcpy(dst, buffer, 3 * count);
#endif
  }
};

template <std::uint32_t kSlices>
using RgbRow = RowLoops<RgbMap, kSlices>;

// Depth 24.  Reads and writes exactly 3 x `width` bytes of each of `rows`
// rows, `stride` bytes apart; the table is planned once for all of them.
// The vector loop stores to aligned addresses (whole cache lines, past the
// caches, for blocks of kStreamedBlockBytes or more out of place on the x86
// targets, see ApplyRows-inl.h); the pixels before and after it take plain
// stores.
inline void applyRgbRows(const unsigned char* table, const unsigned char* src, unsigned char* dst,
                         std::uint32_t width, std::uint32_t rows, std::size_t stride) {
  const ToneRamp ramp = planToneRamp(table);
  // With byte permutations the change to each luminance is looked up
  // whole, which beats computing the tone and the change from it.
  rowKernelFor<RgbRow, WholeTables::kAlways>(ramp)(table, ramp, src, dst, width, rows, stride);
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
