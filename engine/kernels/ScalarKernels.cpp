// The scalar kernel set: plain loops, one pixel at a time.  It is the
// reference that every other kernel set must match byte for byte, so it
// favours being obviously right over being fast.
#include <cstddef>
#include <cstdint>

#include "kernels/Kernels.h"
#include "kernels/LocalScalar.h"

namespace nuv {
namespace kernels {
namespace {

inline unsigned luminance(unsigned c0, unsigned c1, unsigned c2) {
  return (kRedWeight * c0 + kGreenWeight * c1 + kBlueWeight * c2 + 128U) >> 8;
}

inline unsigned char shiftClamped(unsigned char value, int delta) {
  const int shifted = static_cast<int>(value) + delta;
  if (shifted < 0) return 0;
  if (shifted > 255) return 255;
  return static_cast<unsigned char>(shifted);
}

// Depth 8.  dst may equal src: each byte is read before it is written.
void applyGreyScalar(const unsigned char* table, const unsigned char* src, unsigned char* dst,
                     std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) dst[x] = table[src[x]];
}

// Depth 24.  The three channels move by the change the table makes to the
// luminance, which keeps the hue; only pure white and pure black replace
// the pixel outright.  dst may equal src: all three bytes are read first.
void applyRgbScalar(const unsigned char* table, const unsigned char* src, unsigned char* dst,
                    std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x, src += 3, dst += 3) {
    const unsigned char c0 = src[0];
    const unsigned char c1 = src[1];
    const unsigned char c2 = src[2];
    const unsigned y = luminance(c0, c1, c2);
    const unsigned char t = table[y];
    if (t == 255 || t == 0) {
      dst[0] = dst[1] = dst[2] = t;
      continue;
    }
    const int delta = static_cast<int>(t) - static_cast<int>(y);
    dst[0] = shiftClamped(c0, delta);
    dst[1] = shiftClamped(c1, delta);
    dst[2] = shiftClamped(c2, delta);
  }
}

template <ApplyRowFn applyRow>
void applyRowsScalar(const unsigned char* table, const unsigned char* src, unsigned char* dst,
                     std::uint32_t width, std::uint32_t rows, std::size_t stride) {
  for (std::uint32_t y = 0; y < rows; ++y)
    applyRow(table, src + y * stride, dst + y * stride, width);
}

ToneLookup toneLookupScalar(const unsigned char* /*table*/) {
  return ToneLookup::kPerEntry;
}

// Sums of one block's run of pixels in a row, folded into the block's
// counters once per run rather than once per pixel.
struct RunSums {
  std::uint64_t sum = 0;
  std::uint64_t sumSquares = 0;
  std::uint64_t count = 0;

  void add(unsigned grey) {
    if (grey < kHighlightGrey) return;
    sum += grey;
    sumSquares += static_cast<std::uint64_t>(grey) * grey;
    ++count;
  }

  void foldInto(BlockSums& block) const {
    block.sum += sum;
    block.sumSquares += sumSquares;
    block.count += count;
  }
};

// Depth 8: reads blockColumns x blockSize bytes.
void accumulateGreyScalar(const unsigned char* row, std::uint32_t blockColumns,
                          std::uint32_t blockSize, BlockSums* blocks) {
  for (std::uint32_t column = 0; column < blockColumns; ++column) {
    RunSums run;
    for (std::uint32_t k = 0; k < blockSize; ++k) run.add(*row++);
    run.foldInto(blocks[column]);
  }
}

// Depth 24: reads blockColumns x blockSize x 3 bytes.
void accumulateRgbScalar(const unsigned char* row, std::uint32_t blockColumns,
                         std::uint32_t blockSize, BlockSums* blocks) {
  for (std::uint32_t column = 0; column < blockColumns; ++column) {
    RunSums run;
    for (std::uint32_t k = 0; k < blockSize; ++k, row += 3) {
      run.add(luminance(row[0], row[1], row[2]));
    }
    run.foldInto(blocks[column]);
  }
}

template <void (*kAccumulateRow)(const unsigned char*, std::uint32_t, std::uint32_t, BlockSums*)>
void accumulateRowsScalar(const unsigned char* first, std::size_t stride, std::uint32_t rows,
                          std::uint32_t blockColumns, std::uint32_t blockSize, BlockSums* blocks) {
  for (std::uint32_t y = 0; y < rows; ++y) {
    kAccumulateRow(first + std::size_t{y} * stride, blockColumns, blockSize, blocks);
  }
}

}  // namespace

const KernelSet& ScalarKernels() {
  static const KernelSet kScalar = {"scalar",
                                    applyGreyScalar,
                                    applyRgbScalar,
                                    applyRowsScalar<applyGreyScalar>,
                                    applyRowsScalar<applyRgbScalar>,
                                    toneLookupScalar,
                                    accumulateRowsScalar<accumulateGreyScalar>,
                                    accumulateRowsScalar<accumulateRgbScalar>,
                                    columnStatsGreyScalar,
                                    columnStatsRgbScalar,
                                    foldCellsScalar,
                                    applyLocalGreyRowsScalar,
                                    applyLocalRgbRowsScalar};
  return kScalar;
}

}  // namespace kernels
}  // namespace nuv
