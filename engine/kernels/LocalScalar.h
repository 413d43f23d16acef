// The scalar reference of the local-whitening kernels (Kernels.h says what
// each computes).  The SIMD sets must match it byte for byte.
#ifndef NUV_BKGREMOVAL_KERNELS_LOCALSCALAR_H
#define NUV_BKGREMOVAL_KERNELS_LOCALSCALAR_H

#include <cstddef>
#include <cstdint>

namespace nuv {
namespace kernels {

void columnStatsGreyScalar(const unsigned char* rows, std::size_t rowStep, std::uint32_t rowCount,
                           std::uint32_t width, std::uint8_t* colMin, std::uint8_t* colMax,
                           std::uint16_t* colSum);
void columnStatsRgbScalar(const unsigned char* rows, std::size_t rowStep, std::uint32_t rowCount,
                          std::uint32_t width, std::uint8_t* colMin, std::uint8_t* colMax,
                          std::uint16_t* colSum);
void foldCellsScalar(const std::uint8_t* colMin, const std::uint8_t* colMax,
                     const std::uint16_t* colSum, std::uint32_t width, std::uint32_t cells,
                     std::uint32_t side, std::uint32_t step, std::uint32_t columnsPerCell,
                     std::uint8_t* cellMin, std::uint8_t* cellMax, std::uint16_t* cellSum);
void applyLocalGreyRowsScalar(const unsigned char* table, const std::uint16_t* above,
                              const std::uint16_t* below, const std::uint16_t* weights,
                              std::uint32_t rows, const unsigned char* src, unsigned char* dst,
                              std::uint32_t width, std::size_t stride);
void applyLocalRgbRowsScalar(const unsigned char* table, const std::uint16_t* above,
                             const std::uint16_t* below, const std::uint16_t* weights,
                             std::uint32_t rows, const unsigned char* src, unsigned char* dst,
                             std::uint32_t width, std::size_t stride);

// The gain of one pixel between two map rows, and the lifted tone, exactly
// as every kernel set computes them.
inline std::uint32_t interpolatedGain(std::uint16_t above, std::uint16_t below,
                                      std::uint16_t weight) {
  const std::int32_t difference = 2 * (static_cast<std::int32_t>(below) - above);
  // An arithmetic shift, as the vector multiply-high does.
  const std::int32_t step = (difference * static_cast<std::int32_t>(weight)) >> 16;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(above) + step);
}

inline std::uint32_t liftedTone(std::uint32_t tone, std::uint32_t gain) {
  const std::uint32_t lifted = (tone * gain) >> 8;
  return lifted > 255 ? 255 : lifted;
}

}  // namespace kernels
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_KERNELS_LOCALSCALAR_H
