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

#include "hwy/cache_control.h"
#include "hwy/highway.h"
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

template <std::uint32_t kSlices>
struct GreyRow {
  // Fewer than a vector of pixels, through a local buffer, so that no byte
  // outside them is read or written.
  static void runShort(const ToneSlices<kSlices>& slices, const std::uint8_t* src,
                       std::uint8_t* dst, std::size_t count) {
    const hn::ScalableTag<std::uint8_t> d;
    HWY_ALIGN std::uint8_t buffer[HWY_MAX_BYTES] = {};
    std::memcpy(buffer, src, count);
    hn::Store(lookupTones(d, slices, hn::Load(d, buffer)), d, buffer);
    std::memcpy(dst, buffer, count);
  }

  // Pixels [x, end) through the vector loop, plain stores; end - x a
  // multiple of the vector size.
  static void runVectors(const ToneSlices<kSlices>& slices, const std::uint8_t* src,
                         std::uint8_t* dst, std::size_t x, std::size_t end) {
    const hn::ScalableTag<std::uint8_t> d;
    for (; x < end; x += hn::Lanes(d)) {
      hn::StoreU(lookupTones(d, slices, hn::LoadU(d, src + x)), d, dst + x);
    }
  }

  // Everything from `x` on with plain stores.
  static void runRest(const ToneSlices<kSlices>& slices, const std::uint8_t* src, std::uint8_t* dst,
                      std::size_t x, std::size_t width) {
    const std::size_t lanes = hn::Lanes(hn::ScalableTag<std::uint8_t>());
    const std::size_t end = x + (width - x) / lanes * lanes;
    runVectors(slices, src, dst, x, end);
    if (end != width) runShort(slices, src + end, dst + end, width - end);
  }

  static void runRow(const ToneSlices<kSlices>& slices, const std::uint8_t* src, std::uint8_t* dst,
                     std::size_t width) {
    const std::size_t lanes = hn::Lanes(hn::ScalableTag<std::uint8_t>());
    std::size_t x = pixelsUntilAligned(dst, 1, lanes);
    if (x + lanes > width) x = 0;
    if (x != 0) runShort(slices, src, dst, x);
    runRest(slices, src, dst, x, width);
  }

  // The same with the whole cache lines of the row written past the caches.
  // A line is either streamed whole or stored plainly whole: a plain store
  // into a line that is also streamed costs more than the stream saves.
  static void runRowStreamed(const ToneSlices<kSlices>& slices, const std::uint8_t* src,
                             std::uint8_t* dst, std::size_t width) {
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t head = pixelsUntilAligned(dst, 1, kCacheLine);
    const std::size_t lineEnd = head + (width - head) / kCacheLine * kCacheLine;
    runRest(slices, src, dst, 0, head);
    for (std::size_t x = head; x < lineEnd; x += hn::Lanes(d)) {
      hn::Stream(lookupTones(d, slices, hn::LoadU(d, src + x)), d, dst + x);
    }
    runRest(slices, src, dst, lineEnd, width);
  }

  static void run(const std::uint8_t* table, const ToneRamp& ramp, const std::uint8_t* src,
                  std::uint8_t* dst, std::size_t width, std::uint32_t rows, std::size_t stride) {
    ToneSlices<kSlices> slices;
    fillToneSlices(table, ramp, slices);
    const std::size_t lanes = hn::Lanes(hn::ScalableTag<std::uint8_t>());
    // Whole lines take whole vectors only where the vector size divides
    // the line (not for every SVE length).
    if (kCacheLine % lanes == 0 && width >= 2 * kCacheLine && streamsPastCaches(rows, stride)) {
      for (std::uint32_t y = 0; y < rows; ++y) {
        runRowStreamed(slices, src + y * stride, dst + y * stride, width);
      }
      hwy::FlushStream();
    } else {
      for (std::uint32_t y = 0; y < rows; ++y) {
        runRow(slices, src + y * stride, dst + y * stride, width);
      }
    }
  }
};

// Depth 8.  Reads and writes exactly `width` bytes of each of `rows`
// rows, `stride` bytes apart; the table is planned once for all of them.
// The vector loop stores to aligned addresses (whole cache lines when it
// streams); the pixels before and after it take plain stores, the last few
// through a local buffer.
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
