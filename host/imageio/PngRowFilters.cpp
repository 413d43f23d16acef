#include "PngRowFilters.h"

#include <cstdlib>
#include <cstring>

namespace nuv {
namespace imageio {
namespace {

enum : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Rows are filtered in pieces of this many bytes, so that a filter that is
// already worse than the best one so far is dropped early (as libpng does).
constexpr std::size_t kPiece = 1024;

inline unsigned Magnitude(std::uint8_t byte) {
  const int value = static_cast<std::int8_t>(byte);
  return static_cast<unsigned>(value < 0 ? -value : value);
}

// PNG's predictor with its tie rule (left, then above, then above-left),
// without branches on the pixel values.
inline int Paeth(int left, int above, int aboveLeft) {
  const int towardAbove = above - aboveLeft;
  const int towardLeft = left - aboveLeft;
  const int fromLeft = std::abs(towardAbove);
  const int fromAbove = std::abs(towardLeft);
  const int fromAboveLeft = std::abs(towardAbove + towardLeft);
  const int nearer = fromAbove < fromLeft ? above : left;
  const int nearest = fromAbove < fromLeft ? fromAbove : fromLeft;
  return fromAboveLeft < nearest ? aboveLeft : nearer;
}

// Filters bytes [begin, end) of the row with `type` into out and gives the
// sum of their magnitudes.  above is the row above, zeros for the first
// row; begin is at least pixelBytes (the bytes before have no left
// neighbour and are filtered by FilterHead).  One loop per filter, so that
// the compiler vectorises each.
std::size_t FilterPiece(std::uint8_t type, const std::uint8_t* row, const std::uint8_t* above,
                        std::size_t begin, std::size_t end, std::size_t pixelBytes,
                        std::uint8_t* out) {
  std::size_t sum = 0;
  const std::uint8_t* left = row - pixelBytes;
  const std::uint8_t* aboveLeft = above - pixelBytes;
  switch (type) {
    case kSub:
      for (std::size_t i = begin; i < end; ++i) {
        out[i] = static_cast<std::uint8_t>(row[i] - left[i]);
        sum += Magnitude(out[i]);
      }
      break;
    case kUp:
      for (std::size_t i = begin; i < end; ++i) {
        out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
        sum += Magnitude(out[i]);
      }
      break;
    case kAverage:
      for (std::size_t i = begin; i < end; ++i) {
        out[i] = static_cast<std::uint8_t>(row[i] - ((left[i] + above[i]) >> 1));
        sum += Magnitude(out[i]);
      }
      break;
    default:
      for (std::size_t i = begin; i < end; ++i) {
        out[i] = static_cast<std::uint8_t>(row[i] - Paeth(left[i], above[i], aboveLeft[i]));
        sum += Magnitude(out[i]);
      }
      break;
  }
  return sum;
}

// The first pixel's bytes, which have no left neighbour (left and
// above-left are zeros).
std::size_t FilterHead(std::uint8_t type, const std::uint8_t* row, const std::uint8_t* above,
                       std::size_t head, std::uint8_t* out) {
  std::size_t sum = 0;
  for (std::size_t i = 0; i < head; ++i) {
    int predicted = 0;
    if (type == kUp || type == kPaeth) predicted = above[i];
    if (type == kAverage) predicted = above[i] >> 1;
    out[i] = static_cast<std::uint8_t>(row[i] - predicted);
    sum += Magnitude(out[i]);
  }
  return sum;
}

std::size_t MagnitudeSum(const std::uint8_t* bytes, std::size_t size) {
  std::size_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += Magnitude(bytes[i]);
  return sum;
}

}  // namespace

void FilterPngRow(PngFilterMode mode, const std::uint8_t* row, const std::uint8_t* previous,
                  std::size_t rowBytes, std::size_t pixelBytes, std::uint8_t* out,
                  std::uint8_t* scratch) {
  if (mode == PngFilterMode::None) {
    out[0] = kNone;
    std::memcpy(out + 1, row, rowBytes);
    return;
  }
  // The first row's "above" is zeros: the rest of scratch after the four
  // trial rows holds them.
  const std::uint8_t* above = previous;
  if (above == nullptr) {
    std::uint8_t* zeros = scratch + 4 * rowBytes;
    std::memset(zeros, 0, rowBytes);
    above = zeros;
  }
  std::uint8_t best = kNone;
  std::size_t bestSum = MagnitudeSum(row, rowBytes);
  for (std::uint8_t type = kSub; type <= kPaeth; ++type) {
    std::uint8_t* trial = scratch + (type - 1) * rowBytes;
    const std::size_t head = pixelBytes < rowBytes ? pixelBytes : rowBytes;
    std::size_t sum = FilterHead(type, row, above, head, trial);
    for (std::size_t begin = head; begin < rowBytes && sum < bestSum; begin += kPiece) {
      const std::size_t end = begin + kPiece < rowBytes ? begin + kPiece : rowBytes;
      sum += FilterPiece(type, row, above, begin, end, pixelBytes, trial);
    }
    if (sum < bestSum) {
      bestSum = sum;
      best = type;
    }
  }
  out[0] = best;
  std::memcpy(out + 1, best == kNone ? row : scratch + (best - 1) * rowBytes, rowBytes);
}

}  // namespace imageio
}  // namespace nuv
