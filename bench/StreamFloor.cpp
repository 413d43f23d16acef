#include "StreamFloor.h"

#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "StreamFloor.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/cache_control.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace bench {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr std::size_t kLine = 64;

// Streams the whole lines of dst from its first line boundary on, in the
// shape of the kernels' streamed lines (every vector of a line loaded
// before the first of its stores); returns where they start and how many
// bytes they hold.
std::size_t StreamLines(const std::uint8_t* src, std::uint8_t* dst, std::size_t bytes,
                        std::size_t& head) {
  const hn::ScalableTag<std::uint8_t> d;
  const std::size_t lanes = hn::Lanes(d);
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(dst) % kLine;
  head = misalignment == 0 ? 0 : kLine - misalignment;
  if (head > bytes) head = bytes;
  const std::size_t step = lanes > kLine ? lanes : kLine;
  const std::size_t streamed = (bytes - head) / step * step;
  src += head;
  dst += head;
  if (lanes * 4 == kLine) {
    for (std::size_t x = 0; x < streamed; x += kLine) {
      const auto v0 = hn::LoadU(d, src + x);
      const auto v1 = hn::LoadU(d, src + x + lanes);
      const auto v2 = hn::LoadU(d, src + x + 2 * lanes);
      const auto v3 = hn::LoadU(d, src + x + 3 * lanes);
      hn::Stream(v0, d, dst + x);
      hn::Stream(v1, d, dst + x + lanes);
      hn::Stream(v2, d, dst + x + 2 * lanes);
      hn::Stream(v3, d, dst + x + 3 * lanes);
    }
  } else if (lanes * 2 == kLine) {
    for (std::size_t x = 0; x < streamed; x += kLine) {
      const auto v0 = hn::LoadU(d, src + x);
      const auto v1 = hn::LoadU(d, src + x + lanes);
      hn::Stream(v0, d, dst + x);
      hn::Stream(v1, d, dst + x + lanes);
    }
  } else if (lanes == kLine || lanes > kLine) {
    for (std::size_t x = 0; x < streamed; x += lanes) hn::Stream(hn::LoadU(d, src + x), d, dst + x);
  } else {
    return 0;  // a vector length that does not divide a line: all plain
  }
  hwy::FlushStream();
  return streamed;
}

void StreamCopyTarget(const std::uint8_t* src, std::uint8_t* dst, std::size_t bytes) {
  std::size_t head = 0;
  const std::size_t streamed = StreamLines(src, dst, bytes, head);
  if (streamed == 0) head = 0;
  std::memcpy(dst, src, head);
  std::memcpy(dst + head + streamed, src + head + streamed, bytes - head - streamed);
}

}  // namespace HWY_NAMESPACE
}  // namespace bench
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace bench {

HWY_EXPORT(StreamCopyTarget);

void StreamCopy(const std::uint8_t* src, std::uint8_t* dst, std::size_t bytes) {
  HWY_DYNAMIC_DISPATCH(StreamCopyTarget)(src, dst, bytes);
}

}  // namespace bench
#endif  // HWY_ONCE
