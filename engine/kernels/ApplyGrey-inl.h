// The grey apply kernel for every SIMD target: each byte through the tone
// table.  dst may equal src: a vector is loaded before it is stored.
//
// Included once per target by SimdKernels.cpp (foreach_target.h).
#if defined(NUV_KERNELS_APPLY_GREY_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NUV_KERNELS_APPLY_GREY_INL_H_
#undef NUV_KERNELS_APPLY_GREY_INL_H_
#else
#define NUV_KERNELS_APPLY_GREY_INL_H_
#endif

#include <cstdint>
#include <cstring>

#include "hwy/highway.h"
#include "kernels/ApplyRows-inl.h"
#include "kernels/ToneLookup-inl.h"

// The single-lane scalar target lacks the byte shuffles and wide lanes these
// kernels are made of; it falls back on the scalar reference instead.
#if HWY_TARGET != HWY_SCALAR
HWY_BEFORE_NAMESPACE();
namespace nuv {
namespace kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One byte per pixel, each through the table.
template <std::uint32_t kSlices>
struct GreyMap {
  static constexpr std::size_t kBytesPerPixel = 1;
  static constexpr bool kStreams = true;
  static constexpr bool kPlainLines = true;
  static constexpr bool kPaperFloors = false;

  template <bool kStreamed>
  static HWY_INLINE void vector(const ToneSlices<kSlices>& slices, const std::uint8_t* src,
                                std::uint8_t* dst) {
    const hn::ScalableTag<std::uint8_t> d;
    const auto tones = lookupTones(d, slices, hn::LoadU(d, src));
    if constexpr (kStreamed) {
      hn::Stream(tones, d, dst);
    } else {
      hn::StoreU(tones, d, dst);
    }
  }

  // kCacheLine pixels, a whole line of dst, written past the caches with
  // kStreamed: all of its vectors are loaded and mapped before the first
  // store (ApplyRows-inl.h says why).  Vectors wider than the line, or
  // lengths that do not divide it, take one vector at a time.
  template <bool kStreamed>
  static HWY_INLINE void line(const ToneSlices<kSlices>& slices, const std::uint8_t* src,
                              std::uint8_t* dst) {
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t lanes = hn::Lanes(d);
    constexpr std::size_t kVectors = kCacheLine / hn::MaxLanes(d);
    const auto store = [d](hn::Vec<decltype(d)> v, std::uint8_t* to) HWY_ATTR {
      if constexpr (kStreamed) {
        hn::Stream(v, d, to);
      } else {
        hn::StoreU(v, d, to);
      }
    };
    if constexpr (kVectors == 4) {
      const auto t0 = lookupTones(d, slices, hn::LoadU(d, src));
      const auto t1 = lookupTones(d, slices, hn::LoadU(d, src + lanes));
      const auto t2 = lookupTones(d, slices, hn::LoadU(d, src + 2 * lanes));
      const auto t3 = lookupTones(d, slices, hn::LoadU(d, src + 3 * lanes));
      store(t0, dst);
      store(t1, dst + lanes);
      store(t2, dst + 2 * lanes);
      store(t3, dst + 3 * lanes);
    } else if constexpr (kVectors == 2) {
      const auto t0 = lookupTones(d, slices, hn::LoadU(d, src));
      const auto t1 = lookupTones(d, slices, hn::LoadU(d, src + lanes));
      store(t0, dst);
      store(t1, dst + lanes);
    } else {
      for (std::size_t x = 0; x < kCacheLine; x += lanes) {
        vector<kStreamed>(slices, src + x, dst + x);
      }
    }
  }

  // With masked loads and stores where the target has them (the x86
  // 512-bit targets), else through a local buffer.
  static void partial(const ToneSlices<kSlices>& slices, const std::uint8_t* src, std::uint8_t* dst,
                      std::size_t count) {
    const hn::ScalableTag<std::uint8_t> d;
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    const auto pixels = hn::FirstN(d, count);
    hn::BlendedStore(lookupTones(d, slices, hn::MaskedLoad(pixels, d, src)), pixels, d, dst);
#else
    HWY_ALIGN std::uint8_t buffer[HWY_MAX_BYTES] = {};
    std::memcpy(buffer, src, count);
    hn::Store(lookupTones(d, slices, hn::Load(d, buffer)), d, buffer);
    std::memcpy(dst, buffer, count);
#endif
  }
};

template <std::uint32_t kSlices>
using GreyRow = RowLoops<GreyMap, kSlices>;

// Depth 8.  Reads and writes exactly `width` bytes of each of `rows`
// rows, `stride` bytes apart; the table is planned once for all of them.
// The vector loop stores to aligned addresses (whole cache lines when it
// streams, see ApplyRows-inl.h); the pixels before and after it take plain
// stores.
inline void applyGreyRows(const unsigned char* table, const unsigned char* src, unsigned char* dst,
                          std::uint32_t width, std::uint32_t rows, std::size_t stride) {
  const ToneRamp ramp = planToneRamp(table);
  rowKernelFor<GreyRow>(ramp)(table, ramp, src, dst, width, rows, stride);
}

inline void applyGreyRow(const unsigned char* table, const unsigned char* src, unsigned char* dst,
                         std::uint32_t width) {
  applyGreyRows(table, src, dst, width, 1, 0);
}

}  // namespace HWY_NAMESPACE
}  // namespace kernels
}  // namespace nuv
HWY_AFTER_NAMESPACE();
#endif  // HWY_TARGET != HWY_SCALAR

#endif  // NUV_KERNELS_APPLY_GREY_INL_H_
