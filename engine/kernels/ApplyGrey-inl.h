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
