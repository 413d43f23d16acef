// The row walk of a host bitmap: at its stride, or one row at a time.

#include "RowLayout.h"

#include <cstdint>

#include "BitmapBuffer.h"
#include "RowStride.h"

namespace {

// 8 x alignment must fit the rule's 32-bit arithmetic; no usable stride
// comes near this.
constexpr std::uint32_t kLargestRuleAlignment = 1U << 28;

}  // namespace

RowLayout EngineRowLayout(const BitmapBuffer& bitmap) noexcept {
  const std::uint32_t alignment = RowFill(bitmap) + 1;
  const std::uint32_t bitsPerPixel = BitsPerPixel(bitmap.format);
  // Rows shorter than their pixels overlap; the engine refuses such a
  // geometry, and one row at a time would hide that.
  const std::uint64_t pixelBytes = std::uint64_t{bitmap.width} * bitsPerPixel / 8;
  if (bitmap.stride < pixelBytes) return RowLayout{alignment, false};
  const bool ruleGivesStride =
      alignment != 0 && alignment < kLargestRuleAlignment &&
      nuv::engine::rowStride(bitmap.width, bitsPerPixel, alignment) == bitmap.stride;
  if (ruleGivesStride) return RowLayout{alignment, false};
  return RowLayout{1, true};
}
