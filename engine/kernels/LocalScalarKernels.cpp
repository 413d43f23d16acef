// The scalar reference of the local-whitening kernels: one pixel at a time,
// favouring being obviously right over being fast.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kernels/Kernels.h"
#include "kernels/LocalScalar.h"

namespace nuv {
namespace kernels {
namespace {

// Scalar code that gathers tone statistics of pixel rows and then whitens rows with a gain that
// varies from column to column. The statistics run in two stages: columnStats reduces a block of
// rows to a minimum, maximum and sum per column, and foldCellsScalar merges chosen columns into
// cells. Whitening goes through applyLocalRows, which hands each row and its weight to a grey or a
// colour row function; these lift the tone by the interpolated gain before looking it up in the
// table. Colour statistics and colour whitening share the luminance below, so both judge a pixel
// by the same grey. Nothing is kept between calls.
inline unsigned luminance(unsigned c0, unsigned c1, unsigned c2) {
  return (kRedWeight * c0 + kGreenWeight * c1 + kBlueWeight * c2 + 128U) >> 8;
}

// Policy for columnStats: how to read a pixel's tone and how many bytes to step to the next one.
struct GreyLevel {
  static constexpr std::size_t kBytesPerPixel = 1;
  unsigned operator()(const unsigned char* pixel) const { return pixel[0]; }
};

struct Luminance {
  static constexpr std::size_t kBytesPerPixel = 3;
  unsigned operator()(const unsigned char* pixel) const {
    return luminance(pixel[0], pixel[1], pixel[2]);
  }
};

template <class Level>
void columnStats(const unsigned char* rows, std::size_t rowStep, std::uint32_t rowCount,
                 std::uint32_t width, std::uint8_t* colMin, std::uint8_t* colMax,
                 std::uint16_t* colSum) {
  // The starting values are the identities of min, max and sum, so the first row needs no special
  // case; with no rows they would be the result.
  for (std::uint32_t x = 0; x < width; ++x) {
    colMin[x] = 255;
    colMax[x] = 0;
    colSum[x] = 0;
  }
  for (std::uint32_t r = 0; r < rowCount; ++r) {
    const unsigned char* row = rows + r * rowStep;
    for (std::uint32_t x = 0; x < width; ++x) {
      // The level is at most 255, since (256 x 255 + 128) >> 8 is 255, so the casts to a byte
      // below lose nothing.
      const unsigned grey = Level()(row + x * Level::kBytesPerPixel);
      if (grey < colMin[x]) colMin[x] = static_cast<std::uint8_t>(grey);
      if (grey > colMax[x]) colMax[x] = static_cast<std::uint8_t>(grey);
      // The addition is done in int and cut back to 16 bits; 256 rows of 255 give 65280, which
      // still fits.
      colSum[x] = static_cast<std::uint16_t>(colSum[x] + grey);
    }
  }
}

// The sum is formed in int so that it can leave the byte range before it is clamped: 250 + 10
// gives 255, where a bare cast would wrap to 4.
inline unsigned char shiftClamped(unsigned char value, int delta) {
  const int shifted = static_cast<int>(value) + delta;
  if (shifted < 0) return 0;
  if (shifted > 255) return 255;
  return static_cast<unsigned char>(shifted);
}

}  // namespace

void columnStatsGreyScalar(const unsigned char* rows, std::size_t rowStep, std::uint32_t rowCount,
                           std::uint32_t width, std::uint8_t* colMin, std::uint8_t* colMax,
                           std::uint16_t* colSum) {
  columnStats<GreyLevel>(rows, rowStep, rowCount, width, colMin, colMax, colSum);
}

void columnStatsRgbScalar(const unsigned char* rows, std::size_t rowStep, std::uint32_t rowCount,
                          std::uint32_t width, std::uint8_t* colMin, std::uint8_t* colMax,
                          std::uint16_t* colSum) {
  columnStats<Luminance>(rows, rowStep, rowCount, width, colMin, colMax, colSum);
}

void foldCellsScalar(const std::uint8_t* colMin, const std::uint8_t* colMax,
                     const std::uint16_t* colSum, std::uint32_t /* width */, std::uint32_t cells,
                     std::uint32_t side, std::uint32_t step, std::uint32_t columnsPerCell,
                     std::uint8_t* cellMin, std::uint8_t* cellMax, std::uint16_t* cellSum) {
  for (std::uint32_t c = 0; c < cells; ++c) {
    std::uint8_t low = 255;
    std::uint8_t high = 0;
    std::uint16_t sum = 0;
    // With side 8, step 2 and 4 columns per cell, cell 1 reads columns 8, 10, 12 and 14.
    for (std::uint32_t k = 0, x = c * side; k < columnsPerCell; ++k, x += step) {
      low = std::min(low, colMin[x]);
      high = std::max(high, colMax[x]);
      sum = static_cast<std::uint16_t>(sum + colSum[x]);
    }
    cellMin[c] = low;
    cellMax[c] = high;
    cellSum[c] = sum;
  }
}

namespace {

void applyLocalGreyRow(const unsigned char* table, const std::uint16_t* above,
                       const std::uint16_t* below, std::uint16_t weight, const unsigned char* src,
                       unsigned char* dst, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint32_t gain = interpolatedGain(above[x], below[x], weight);
    // The source byte is read before the same position is written, which is what lets dst equal
    // src. With above 256, below 512 and weight 16384 the gain is 256 + 128 = 384, so a tone of
    // 100 looks up entry 150.
    dst[x] = table[liftedTone(src[x], gain)];
  }
}

// The hue-keeping rule of Apply, on the lifted luminance: all three
// channels move by the change from the pixel's own luminance to the table's
// tone, so the lift of the shade is part of that change.
void applyLocalRgbRow(const unsigned char* table, const std::uint16_t* above,
                      const std::uint16_t* below, std::uint16_t weight, const unsigned char* src,
                      unsigned char* dst, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x, src += 3, dst += 3) {
    // The three channels are copied first because dst may be the same pixel, and the writes below
    // would otherwise change values still needed.
    const unsigned char c0 = src[0];
    const unsigned char c1 = src[1];
    const unsigned char c2 = src[2];
    const unsigned y = luminance(c0, c1, c2);
    const unsigned char t = table[liftedTone(y, interpolatedGain(above[x], below[x], weight))];
    // Shifting alone would leave a tint at the ends: (200, 180, 160) has luminance 184, and a tone
    // of 255 would move it by 71 to (255, 251, 231) instead of white.
    if (t == 255 || t == 0) {
      dst[0] = dst[1] = dst[2] = t;
      continue;
    }
    // The difference is taken from the unlifted luminance, because it is added to the unlifted
    // channels. For luminance 184 and gain 320 the table is read at 230; if it holds 240 there,
    // the channels move by 56.
    const int delta = static_cast<int>(t) - static_cast<int>(y);
    dst[0] = shiftClamped(c0, delta);
    dst[1] = shiftClamped(c1, delta);
    dst[2] = shiftClamped(c2, delta);
  }
}

using LocalRowFn = void (*)(const unsigned char* table, const std::uint16_t* above,
                            const std::uint16_t* below, std::uint16_t weight,
                            const unsigned char* src, unsigned char* dst, std::uint32_t width);

// The gain rows are shared by the whole block and only the weight changes from row to row. Bytes
// between the end of a row's pixels and the next stride are left alone.
template <LocalRowFn kRow>
void applyLocalRows(const unsigned char* table, const std::uint16_t* above,
                    const std::uint16_t* below, const std::uint16_t* weights, std::uint32_t rows,
                    const unsigned char* src, unsigned char* dst, std::uint32_t width,
                    std::size_t stride) {
  for (std::uint32_t r = 0; r < rows; ++r) {
    kRow(table, above, below, weights[r], src + r * stride, dst + r * stride, width);
  }
}

}  // namespace

void applyLocalGreyRowsScalar(const unsigned char* table, const std::uint16_t* above,
                              const std::uint16_t* below, const std::uint16_t* weights,
                              std::uint32_t rows, const unsigned char* src, unsigned char* dst,
                              std::uint32_t width, std::size_t stride) {
  applyLocalRows<applyLocalGreyRow>(table, above, below, weights, rows, src, dst, width, stride);
}

void applyLocalRgbRowsScalar(const unsigned char* table, const std::uint16_t* above,
                             const std::uint16_t* below, const std::uint16_t* weights,
                             std::uint32_t rows, const unsigned char* src, unsigned char* dst,
                             std::uint32_t width, std::size_t stride) {
  applyLocalRows<applyLocalRgbRow>(table, above, below, weights, rows, src, dst, width, stride);
}

}  // namespace kernels
}  // namespace nuv
