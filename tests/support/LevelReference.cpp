// The automatic background level, block by block and pixel by pixel.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "EngineReference.h"

namespace nuv_test {
namespace {

struct Block {
  std::uint64_t sum = 0;
  std::uint64_t squares = 0;
  std::uint64_t count = 0;
};

unsigned greyAt(const unsigned char* row, unsigned bitsPerPixel, std::uint32_t x) {
  if (bitsPerPixel == 8) return row[x];
  const unsigned char* p = row + 3 * std::size_t{x};
  // The weights add up to 256 and 128 rounds to nearest, so white stays 255.
  return (77U * p[0] + 150U * p[1] + 29U * p[2] + 128U) >> 8;
}

// The division is reached only with a share above 40, so background is not zero there. A share of
// 50 with a mean of 230 gives 230 - 6 = 224.
int levelFromShare(int share, std::uint64_t background, std::uint64_t sumOfMeans,
                   std::uint64_t darkest) {
  int level = 0;
  if (share > 75) {
    level = static_cast<int>(darkest);
  } else if (share > 40) {
    level = static_cast<int>(sumOfMeans / background) - share / 8;
  } else if (share > 15) {
    level = 255 - share;
  } else {
    level = 255 - share / 2;
  }
  return std::max(level, 180);
}

}  // namespace

int referenceBackgroundLevel(unsigned midTone, std::uint32_t blockSize, std::uint32_t width,
                             std::uint32_t height, unsigned bitsPerPixel, std::uint32_t stride,
                             const unsigned char* src) {
  // Pixels beyond the last whole block are ignored: a width of 100 with blocks of 32 uses 96
  // columns.
  const std::uint32_t columns = width / blockSize;
  const std::uint32_t rows = height / blockSize;
  std::vector<Block> blocks(std::size_t{columns} * rows);
  for (std::uint32_t y = 0; y < rows * blockSize; ++y) {
    const unsigned char* row = src + std::size_t{y} * stride;
    for (std::uint32_t x = 0; x < columns * blockSize; ++x) {
      const unsigned grey = greyAt(row, bitsPerPixel, x);
      // Dark pixels stay out of the sums, so a block is judged by its light pixels alone.
      if (grey < 150) continue;
      Block& block = blocks[std::size_t{y / blockSize} * columns + x / blockSize];
      block.sum += grey;
      block.squares += std::uint64_t{grey} * grey;
      ++block.count;
    }
  }
  std::uint64_t background = 0;
  std::uint64_t sumOfMeans = 0;
  std::uint64_t darkest = 255;
  for (const Block& block : blocks) {
    // Blocks smaller than 23 x 23 can never reach 512 pixels; if no block counts, the share is 0,
    // the level 255 and the strength 0.
    if (block.count < 512) continue;
    const std::uint64_t mean = (block.sum + block.count - 1) / block.count;
    const std::uint64_t meanOfSquares = (block.squares + block.count - 1) / block.count;
    // Both means are rounded up, so the squared mean can exceed the mean of squares; the test
    // keeps the unsigned difference from wrapping.
    const std::uint64_t variance = meanOfSquares > mean * mean ? meanOfSquares - mean * mean : 0;
    if (variance > 400) continue;
    ++background;
    sumOfMeans += mean;
    darkest = std::min(darkest, mean);
  }
  // Narrowing to float affects the truncated percentage: 7 of 10 blocks give 69, because the
  // nearest float lies just below 0.7.
  const float fraction =
      static_cast<float>(static_cast<double>(background) / static_cast<double>(blocks.size()));
  const int share = static_cast<int>(static_cast<double>(fraction) * 100.0);
  const int level = levelFromShare(share, background, sumOfMeans, darkest);
  // Returning here avoids a division by zero below.
  if (midTone == 255) return -100;
  // Level 224 with mid-tone 128 gives 3100 / 127 = 24.4, rounded to 24.
  const int strength = static_cast<int>(100.0 * (255 - level) / (255 - midTone) + 0.5);
  return std::clamp(strength, -100, 100);
}

}  // namespace nuv_test
