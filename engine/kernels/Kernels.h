// Per-row pixel kernels of the engine.
//
// Every kernel set computes exactly the same bytes as the scalar one, which
// is the reference: SIMD versions, one per instruction set, sit beside it
// and are chosen at run time.  Setting NUV_BKGREMOVAL_FORCE_SCALAR=1 in the
// environment forces the scalar set.  Kernels never touch bytes past the
// `width` pixels of a row, and the apply kernels allow dst == src.
#ifndef NUV_BKGREMOVAL_KERNELS_H
#define NUV_BKGREMOVAL_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace nuv {
namespace kernels {

constexpr std::size_t kStreamedBlockBytes = std::size_t{16} << 20;

// The luminance of a colour pixel, (kRedWeight c0 + kGreenWeight c1 +
// kBlueWeight c2 + 128) >> 8, for the apply and the detection alike: the
// weights sum to 256, so the result is 0..255.
constexpr unsigned kRedWeight = 77;
constexpr unsigned kGreenWeight = 150;
constexpr unsigned kBlueWeight = 29;
static_assert(kRedWeight + kGreenWeight + kBlueWeight == 256, "luminance weights sum to 256");

// The darkest grey that counts as a highlight pixel of its block
// (CImageBkgRemoval::DEFAULT_HIGHLIGTH_THRESHOLD).
constexpr unsigned kHighlightGrey = 150;

// Running statistics of the highlight pixels (grey >= 150) of one block.
// 64-bit sums keep every block size exact.
struct BlockSums {
  std::uint64_t sum;
  std::uint64_t sumSquares;
  std::uint64_t count;
};

// Maps `width` pixels of one row through the 256-entry table.
using ApplyRowFn = void (*)(const unsigned char* table, const unsigned char* src,
                            unsigned char* dst, std::uint32_t width);

// Maps `width` pixels of each of `rows` rows, `stride` bytes apart, through
// the table: the same bytes as one ApplyRowFn call per row, planned once.
// Blocks of kStreamedBlockBytes (rows x stride) or more are written, out
// of place, past the caches where the target can: such a block would only
// push everything else out, and plain stores first read every line they
// write.
// Smaller blocks, such as the strips of a conversion that threads share,
// stay in the caches for whoever reads them next.
using ApplyRowsFn = void (*)(const unsigned char* table, const unsigned char* src,
                             unsigned char* dst, std::uint32_t width, std::uint32_t rows,
                             std::size_t stride);

// How a kernel set looks a table up: entry by entry, with byte shuffles
// over the ramp, with the ramp computed, or with the whole table permuted
// (where byte permutations exist, the colour Apply permutes whole tables
// whatever this says).
enum class ToneLookup { kPerEntry, kShuffledRamp, kComputedRamp, kPermutedTable };
using ToneLookupFn = ToneLookup (*)(const unsigned char* table);

// Adds the highlight pixels of `rows` rows, `stride` bytes apart, to
// blocks[0 .. blockColumns-1]: pixel x of every row belongs to block
// x / blockSize.  Reads exactly blockColumns x blockSize pixels of each row.
using AccumulateRowsFn = void (*)(const unsigned char* first, std::size_t stride,
                                  std::uint32_t rows, std::uint32_t blockColumns,
                                  std::uint32_t blockSize, BlockSums* blocks);

// Per-column statistics of the grey levels (the luminance for colour) of
// `rowCount` rows (at least 1), `rowStep` bytes apart: colMin and colMax
// get the smallest and largest value of each column, colSum their sum; all
// three are overwritten.  Reads exactly `width` pixels of each row.  The
// paper map folds at most 256 rows this way, so 16-bit sums cannot
// overflow.
using ColumnStatsFn = void (*)(const unsigned char* rows, std::size_t rowStep,
                               std::uint32_t rowCount, std::uint32_t width, std::uint8_t* colMin,
                               std::uint8_t* colMax, std::uint16_t* colSum);

// The statistics of `cells` cells side by side, folded from per-column
// statistics such as ColumnStatsFn gives: cell c takes the columns
// c x side + k x step for k < columnsPerCell; cellMin[c] and cellMax[c] get
// the smallest colMin and the largest colMax of those columns, cellSum[c]
// the sum of their colSum, which must fit 16 bits (the paper map's cells
// hold a few dozen samples).  (columnsPerCell - 1) x step < side, and every
// column a cell takes lies below `width`; no column from `width` on is read.
using FoldCellsFn = void (*)(const std::uint8_t* colMin, const std::uint8_t* colMax,
                             const std::uint16_t* colSum, std::uint32_t width, std::uint32_t cells,
                             std::uint32_t side, std::uint32_t step, std::uint32_t columnsPerCell,
                             std::uint8_t* cellMin, std::uint8_t* cellMax, std::uint16_t* cellSum);

// Local whitening of `rows` rows, `stride` bytes apart, that lie between
// the same two map rows.  Pixel x of row r has the gain
//   g = above[x] + ((2 x (below[x] - above[x]) x weights[r]) >> 16)
// (256 = 1, above[x] and below[x] 256..1024; weights[r] 0..32767 says how
// far the row lies from the map row of `above` towards that of `below`),
// is lifted to v' = min(255, (v x g) >> 8) and mapped through the table:
// grey pixels become table[v'], colour pixels move all three channels by
// table[Y'] - Y (Y their luminance, Y' its lift), or become white or black
// where the table gives 255 or 0, as in Apply.  dst may equal src.  The
// table is planned once for all the rows.
using ApplyLocalRowsFn = void (*)(const unsigned char* table, const std::uint16_t* above,
                                  const std::uint16_t* below, const std::uint16_t* weights,
                                  std::uint32_t rows, const unsigned char* src, unsigned char* dst,
                                  std::uint32_t width, std::size_t stride);

struct KernelSet {
  const char* name;
  ApplyRowFn applyGrey;  // 8 bits per pixel
  ApplyRowFn applyRgb;   // 24 bits per pixel, c0 c1 c2 weighted as R G B
  ApplyRowsFn applyGreyRows;
  ApplyRowsFn applyRgbRows;
  ToneLookupFn toneLookup;
  AccumulateRowsFn accumulateGrey;
  AccumulateRowsFn accumulateRgb;
  ColumnStatsFn columnStatsGrey;
  ColumnStatsFn columnStatsRgb;
  FoldCellsFn foldCells;
  ApplyLocalRowsFn applyLocalGreyRows;
  ApplyLocalRowsFn applyLocalRgbRows;
};

// The exact reference.
const KernelSet& ScalarKernels();

// The set the engine uses: VectorKernels(), or the scalar one when
// NUV_BKGREMOVAL_FORCE_SCALAR=1 is in the environment (read once).
const KernelSet& ActiveKernels();

// The best SIMD set for this processor, or the scalar one where only an
// emulated target is left.
const KernelSet& VectorKernels();

// The set compiled for the target Highway's run-time dispatch picks now,
// the emulated target included.  Both this and VectorKernels() ask Highway
// on every call, so a test that narrows the targets with
// hwy::SetSupportedTargetsForTest() reaches each target in turn.
const KernelSet& DispatchedKernels();

}  // namespace kernels
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_KERNELS_H
