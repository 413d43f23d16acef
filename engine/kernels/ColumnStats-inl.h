// The paper map's row pass for every SIMD target: one row folded into
// per-column running statistics of its grey levels (the luminance for
// colour): the smaller and the larger value in colMin and colMax, the sum
// in colSum.  The pixels are read once, a vector at a time; the few that
// do not fill a vector at the end of the row go through the scalar
// reference.
//
// Included once per target by SimdKernels.cpp (foreach_target.h).
#if defined(NUV_KERNELS_COLUMN_STATS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NUV_KERNELS_COLUMN_STATS_INL_H_
#undef NUV_KERNELS_COLUMN_STATS_INL_H_
#else
#define NUV_KERNELS_COLUMN_STATS_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "hwy/highway.h"
#include "kernels/Kernels.h"
#include "kernels/LocalScalar.h"
#include "kernels/Luminance-inl.h"
#include "kernels/RgbBlocks-inl.h"

// The single-lane scalar target lacks the wide lanes these kernels are made
// of; it falls back on the scalar reference instead.
#if HWY_TARGET != HWY_SCALAR
HWY_BEFORE_NAMESPACE();
namespace nuv {
namespace kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Folds the grey levels of Lanes(d) consecutive columns into their
// statistics.  The sums widen each half of the vector to 16 bits.
template <class D>
HWY_INLINE void foldIntoColumns(D d, hn::Vec<D> grey, std::uint8_t* colMin, std::uint8_t* colMax,
                                std::uint16_t* colSum) {
  const hn::Repartition<std::uint16_t, D> d16;
  const hn::Half<D> dh;
  const std::size_t half = hn::Lanes(d16);
  hn::StoreU(hn::Min(hn::LoadU(d, colMin), grey), d, colMin);
  hn::StoreU(hn::Max(hn::LoadU(d, colMax), grey), d, colMax);
  const auto low = hn::PromoteTo(d16, hn::LowerHalf(dh, grey));
  const auto high = hn::PromoteTo(d16, hn::UpperHalf(dh, grey));
  hn::StoreU(hn::Add(hn::LoadU(d16, colSum), low), d16, colSum);
  hn::StoreU(hn::Add(hn::LoadU(d16, colSum + half), high), d16, colSum + half);
}

// Grey levels of Lanes(d) consecutive grey pixels.
struct GreyColumns {
  static constexpr std::size_t kBytesPerPixel = 1;
  static constexpr AccumulateColumnsFn kReference = accumulateGreyColumnsScalar;
  template <class D>
  HWY_INLINE hn::Vec<D> operator()(D d, const std::uint8_t* pixels) const {
    return hn::LoadU(d, pixels);
  }
};

// The luminance of Lanes(d) consecutive colour pixels, in pixel order.
struct RgbColumns {
  static constexpr std::size_t kBytesPerPixel = 3;
  static constexpr AccumulateColumnsFn kReference = accumulateRgbColumnsScalar;
#if NUV_KERNELS_RGB_BLOCKS
  template <class D>
  HWY_INLINE hn::Vec<D> operator()(D /* d */, const std::uint8_t* pixels) const {
    BlockVec a, b, c;
    loadPixelGroups<true>(pixels, a, b, c);
    return groupLuminance(a, b, c);
  }
#else
  template <class D>
  HWY_INLINE hn::Vec<D> operator()(D d, const std::uint8_t* pixels) const {
    hn::Vec<D> c0, c1, c2;
    hn::LoadInterleaved3(d, pixels, c0, c1, c2);
    return luminance(d, c0, c1, c2);
  }
#endif
};

// Reads exactly `width` pixels of the row.
template <class Pixels>
HWY_INLINE void accumulateColumns(const unsigned char* row, std::uint32_t width,
                                  std::uint8_t* colMin, std::uint8_t* colMax,
                                  std::uint16_t* colSum) {
  const hn::ScalableTag<std::uint8_t> d;
  const std::size_t lanes = hn::Lanes(d);
  std::size_t x = 0;
  for (; x + lanes <= width; x += lanes) {
    foldIntoColumns(d, Pixels()(d, row + Pixels::kBytesPerPixel * x), colMin + x, colMax + x,
                    colSum + x);
  }
  if (x != width) {
    Pixels::kReference(row + Pixels::kBytesPerPixel * x, static_cast<std::uint32_t>(width - x),
                       colMin + x, colMax + x, colSum + x);
  }
}

inline void accumulateGreyColumns(const unsigned char* row, std::uint32_t width,
                                  std::uint8_t* colMin, std::uint8_t* colMax,
                                  std::uint16_t* colSum) {
  accumulateColumns<GreyColumns>(row, width, colMin, colMax, colSum);
}

inline void accumulateRgbColumns(const unsigned char* row, std::uint32_t width,
                                 std::uint8_t* colMin, std::uint8_t* colMax,
                                 std::uint16_t* colSum) {
  accumulateColumns<RgbColumns>(row, width, colMin, colMax, colSum);
}

}  // namespace HWY_NAMESPACE
}  // namespace kernels
}  // namespace nuv
HWY_AFTER_NAMESPACE();
#endif  // HWY_TARGET != HWY_SCALAR

#endif  // NUV_KERNELS_COLUMN_STATS_INL_H_
