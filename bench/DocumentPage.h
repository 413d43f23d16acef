// A synthetic scanned page to measure on: paper tones of 200..245 with
// slow shading and grain, and dark text-like strokes in lines across it.
#ifndef NUV_BENCH_DOCUMENTPAGE_H
#define NUV_BENCH_DOCUMENTPAGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

// A4 at 600 dots per inch.
constexpr std::uint32_t kA4Width = 4960;
constexpr std::uint32_t kA4Height = 7016;

struct DocumentPage {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t bytesPerPixel;       // 1 grey, 3 colour (c0 c1 c2 = red green blue)
  std::vector<std::uint8_t> pixels;  // packed rows: row alignment 1

  std::size_t rowBytes() const { return std::size_t{width} * bytesPerPixel; }
  std::size_t bytes() const { return pixels.size(); }
};

// The same page every time for the same arguments.
DocumentPage MakeDocumentPage(std::uint32_t width, std::uint32_t height,
                              std::uint32_t bytesPerPixel);

}  // namespace bench

#endif  // NUV_BENCH_DOCUMENTPAGE_H
