// The row loops the grey and the colour apply kernels share: where in a
// row the vector loop starts, how it stores, and what happens to the
// pixels before and after it.
//
// A pixel mapping `Map` (GreyMap, RgbMap) provides kBytesPerPixel,
// kStreams (whether its vectors can be written past the caches),
// kPlainLines (whether plain stores, too, go a line at a time),
// kPaperFloors (whether it tests runs of pixels against fillPaperFloors),
// vector<kStreamed>(slices, src, dst) for one vector of pixels,
// line<kStreamed>(slices, src, dst) for kCacheLine pixels and
// partial(slices, src, dst, count) for fewer than a vector, touching no
// byte outside them.
//
// Included once per target by SimdKernels.cpp (foreach_target.h).
#if defined(NUV_KERNELS_APPLY_ROWS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NUV_KERNELS_APPLY_ROWS_INL_H_
#undef NUV_KERNELS_APPLY_ROWS_INL_H_
#else
#define NUV_KERNELS_APPLY_ROWS_INL_H_
#endif

#include <cstddef>
#include <cstdint>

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

template <template <std::uint32_t> class Map, std::uint32_t kSlices>
struct RowLoops {
  using Pixels = Map<kSlices>;
  static constexpr std::size_t kBytes = Pixels::kBytesPerPixel;

  static std::size_t lanes() { return hn::Lanes(hn::ScalableTag<std::uint8_t>()); }

  // Pixels [x, end) with plain stores: whole lines' worth of pixels (where
  // the mapping wants them), whole vectors, then the rest.  Mapping a line
  // at a time keeps the loop's speed from hanging on where its code falls:
  // a vector at a time, grey rows in cache took 0.047 or 0.078 ns a byte on
  // SSE4 (0.032 or 0.041 on AVX2) depending only on which program the same
  // object code was linked into; a line at a time 0.038 (0.022) in both.
  static void runPlain(const ToneSlices<kSlices>& slices, const std::uint8_t* src,
                       std::uint8_t* dst, std::size_t x, std::size_t end) {
    if constexpr (Pixels::kPlainLines) {
      for (; x + kCacheLine <= end; x += kCacheLine) {
        Pixels::template line<false>(slices, src + kBytes * x, dst + kBytes * x);
      }
    }
    for (; x + lanes() <= end; x += lanes()) {
      Pixels::template vector<false>(slices, src + kBytes * x, dst + kBytes * x);
    }
    if (x != end) Pixels::partial(slices, src + kBytes * x, dst + kBytes * x, end - x);
  }

  // The vector loop stores to addresses aligned to the vector size.
  static void runRow(const ToneSlices<kSlices>& slices, const std::uint8_t* src, std::uint8_t* dst,
                     std::size_t width) {
    std::size_t head = pixelsUntilAligned(dst, kBytes, lanes());
    if (head + lanes() > width) head = 0;
    if (head != 0) Pixels::partial(slices, src, dst, head);
    runPlain(slices, src, dst, head, width);
  }

  // The same with the whole cache lines of the row written past the caches:
  // from a line boundary on, every kCacheLine pixels fill whole lines.  A
  // line is either streamed whole or stored plainly whole: a plain store
  // into a line that is also streamed costs more than the stream saves.
  // Map::line maps kCacheLine pixels at a time: a grey page whose
  // loop of one 16-byte vector per step happened to sit in one 64-byte
  // fetch block of code ran at 1.8x memcpy, the same code one block
  // further at 1.15x, while loading and mapping the whole line before its
  // four stores ran at 1.03x wherever the loop was placed.
  static void runRowStreamed(const ToneSlices<kSlices>& slices, const std::uint8_t* src,
                             std::uint8_t* dst, std::size_t width) {
    const std::size_t head = pixelsUntilAligned(dst, kBytes, kCacheLine);
    const std::size_t lineEnd = head + (width - head) / kCacheLine * kCacheLine;
    runPlain(slices, src, dst, 0, head);
    for (std::size_t x = head; x < lineEnd; x += kCacheLine) {
      Pixels::template line<true>(slices, src + kBytes * x, dst + kBytes * x);
    }
    runPlain(slices, src, dst, lineEnd, width);
  }

  static void run(const std::uint8_t* table, const ToneRamp& ramp, const std::uint8_t* src,
                  std::uint8_t* dst, std::size_t width, std::uint32_t rows, std::size_t stride) {
    ToneSlices<kSlices> slices;
    fillToneSlices(table, ramp, slices);
    if constexpr (Pixels::kPaperFloors) fillPaperFloors(slices, lanes());
    // Whole lines take whole vectors only where the vector size divides
    // the line (not for every SVE length).
    const bool streamed = Pixels::kStreams && kCacheLine % lanes() == 0 &&
                          width >= 2 * kCacheLine && streamsPastCaches(src, dst, rows, stride);
    // Rows that follow each other without padding are one run of pixels:
    // one head and one tail for the block instead of one of each per row.
    if (rows > 1 && stride == kBytes * width) {
      width *= rows;
      rows = 1;
    }
    if (streamed) {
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

}  // namespace HWY_NAMESPACE
}  // namespace kernels
}  // namespace nuv
HWY_AFTER_NAMESPACE();
#endif  // HWY_TARGET != HWY_SCALAR

#endif  // NUV_KERNELS_APPLY_ROWS_INL_H_
