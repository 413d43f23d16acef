// Automatic background level: square blocks of the page, statistics of
// their light pixels, the share and tones of the blocks that look like
// paper, and from those a strength whose white point sits at that tone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ImageBkgRemoval.h"
#include "RowStride.h"
#include "kernels/Kernels.h"

namespace {

using nuv::kernels::BlockSums;

struct BackgroundBlocks {
  std::uint32_t count = 0;       // K
  std::uint64_t sumOfMeans = 0;  // S
  std::uint32_t darkestMean = 255;
};

// Gathers the highlight sums of every block, one block row at a time.  Only
// the pixels of whole blocks are read; the rest of each row and the rows
// below the last block row are skipped.
std::vector<BlockSums> gatherBlockSums(const unsigned char* src, std::uint32_t stride,
                                       std::uint32_t bitsPerPixel, std::uint32_t blockSize,
                                       std::uint32_t blockColumns, std::uint32_t blockRows) {
  std::vector<BlockSums> blocks(std::size_t{blockColumns} * blockRows, BlockSums{0, 0, 0});
  const nuv::kernels::KernelSet& kernels = nuv::kernels::ActiveKernels();
  const nuv::kernels::AccumulateRowsFn accumulateRows =
      bitsPerPixel == 8 ? kernels.accumulateGrey : kernels.accumulateRgb;
  for (std::uint32_t blockRow = 0; blockRow < blockRows; ++blockRow) {
    accumulateRows(src + std::size_t{blockRow} * blockSize * stride, stride, blockSize,
                   blockColumns, blockSize, blocks.data() + std::size_t{blockRow} * blockColumns);
  }
  return blocks;
}

// Means rounded up, as the thresholds were tuned on; a block without
// highlight pixels gets a variance no background block can have.
void blockMeanAndVariance(const BlockSums& block, std::uint64_t& mean, std::uint64_t& variance) {
  const std::uint64_t c = block.count;
  if (c == 0) {
    mean = 0;
    variance = 10000;
    return;
  }
  mean = (block.sum + c - 1) / c;
  const std::uint64_t meanOfSquares = (block.sumSquares + c - 1) / c;
  const std::uint64_t squaredMean = mean * mean;
  variance = meanOfSquares > squaredMean ? meanOfSquares - squaredMean : 0;
}

BackgroundBlocks findBackgroundBlocks(const std::vector<BlockSums>& blocks) {
  BackgroundBlocks background;
  for (const BlockSums& block : blocks) {
    std::uint64_t mean = 0;
    std::uint64_t variance = 0;
    blockMeanAndVariance(block, mean, variance);
    if (block.count < CImageBkgRemoval::HIGHLIGHT_PIXEL_THRESHOLD ||
        variance > CImageBkgRemoval::BACKGROUND_LEVEL_STD_THRESHOLD2) {
      continue;
    }
    ++background.count;
    background.sumOfMeans += mean;
    background.darkestMean = std::min(background.darkestMean, static_cast<std::uint32_t>(mean));
  }
  return background;
}

// Percent of background blocks.  The detour through a 32-bit float is part
// of the rule: it puts 41 of 100 at 40, not 41.
int backgroundShare(std::uint32_t backgroundCount, std::uint32_t blockCount) {
  const float fraction =
      static_cast<float>(static_cast<double>(backgroundCount) / static_cast<double>(blockCount));
  return static_cast<int>(static_cast<double>(fraction) * 100.0);
}

int backgroundLevel(int share, const BackgroundBlocks& background) {
  int level = 0;
  if (share > 75) {
    level = static_cast<int>(background.darkestMean);
  } else if (share > 40) {
    level = static_cast<int>(background.sumOfMeans / background.count) - share / 8;
  } else if (share > 15) {
    level = 255 - share;
  } else {
    level = 255 - share / 2;
  }
  return std::max(level, static_cast<int>(CImageBkgRemoval::DEFAULT_MIN_MONOABS_LEVEL));
}

// The strength whose white point lies at `level` for this mid-tone, rounded
// half up; a mid-tone of 255 leaves nothing to stretch.
int strengthForLevel(int level, int midTone) {
  if (midTone == 255) return CImageBkgRemoval::MIN_BACKGROUND_STRENGTH;
  const double exact = 100.0 * (255 - level) / (255 - midTone);
  const int strength = static_cast<int>(exact + 0.5);
  return std::clamp(strength, CImageBkgRemoval::MIN_BACKGROUND_STRENGTH,
                    CImageBkgRemoval::MAX_BACKGROUND_STRENGTH);
}

}  // namespace

// Arguments are acceptable when src is given, the page is not empty, the
// depth is 8 or 24, at least one block fits and the rows' byte counts fit
// 32 bits with a stride no shorter than their pixels.
bool CImageBkgRemoval::checkParameters(const SAutoBkgRemovalParams& params, std::uint32_t width,
                                       std::uint32_t height, unsigned int bitsPerPixel,
                                       unsigned char* src) {
  if (src == nullptr || width == 0 || height == 0) return false;
  if (!nuv::engine::isSupportedDepth(bitsPerPixel)) return false;
  if (params.blockSize == 0 || params.blockSize > std::min(width, height)) return false;
  nuv::engine::RowGeometry geometry{};
  return nuv::engine::checkedRowGeometry(width, height, bitsPerPixel, m_rowAlignment, geometry);
}

// Depths 8 and 24; src is only read.  Returns 0..100 for mid-tones 0..254,
// -100 for mid-tone 255 and 101 for arguments checkParameters rejects.
// Allocates 24 bytes per block for the call; std::bad_alloc is let through.
int CImageBkgRemoval::CalcAutoBackgroundLevel(const SAutoBkgRemovalParams& params,
                                              std::uint32_t width, std::uint32_t height,
                                              unsigned int bitsPerPixel, unsigned char* src) {
  if (!checkParameters(params, width, height, bitsPerPixel, src)) {
    return BAD_BACKGROUND_STRENGTH_VALUE;
  }
  const std::uint32_t blockSize = params.blockSize;
  const std::uint32_t blockColumns = width / blockSize;
  const std::uint32_t blockRows = height / blockSize;
  const std::uint32_t stride = nuv::engine::rowStride(width, bitsPerPixel, m_rowAlignment);

  const std::vector<BlockSums> blocks =
      gatherBlockSums(src, stride, bitsPerPixel, blockSize, blockColumns, blockRows);
  const BackgroundBlocks background = findBackgroundBlocks(blocks);
  const int share = backgroundShare(background.count, blockColumns * blockRows);
  return strengthForLevel(backgroundLevel(share, background), m_midToneValue);
}

int CImageBkgRemoval::CalcAutoBackgroundLevel(unsigned int blockSize, std::uint32_t width,
                                              std::uint32_t height, unsigned int bitsPerPixel,
                                              unsigned char* src) {
  SAutoBkgRemovalParams params;
  params.blockSize = blockSize;
  return CalcAutoBackgroundLevel(params, width, height, bitsPerPixel, src);
}
