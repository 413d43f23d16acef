#include "DocumentPage.h"

#include <cmath>

namespace bench {
namespace {

// A small fast generator; the page only has to look like paper, not pass
// statistical tests.
struct Grain {
  std::uint32_t state;
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  int within(int span) { return static_cast<int>(next() % static_cast<std::uint32_t>(span)); }
};

constexpr std::uint32_t kMargin = 600;     // one inch
constexpr std::uint32_t kLinePitch = 100;  // about 12 point lines at 600 dpi
constexpr std::uint32_t kInkHeight = 42;   // the strokes' part of each line
constexpr std::uint32_t kGlyphPitch = 28;

// Whether a pixel lies on a stroke: glyph cells of vertical stems with a
// bar at the top or bottom, some cells empty (spaces), short last lines.
bool onStroke(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  if (x < kMargin || y < kMargin || x + kMargin >= width || y + kMargin >= height) return false;
  const std::uint32_t line = (y - kMargin) / kLinePitch;
  const std::uint32_t inLine = (y - kMargin) % kLinePitch;
  if (inLine >= kInkHeight) return false;
  if (line % 9 == 8 && x > width / 2) return false;  // paragraph ends
  const std::uint32_t cell = (x - kMargin) / kGlyphPitch;
  const std::uint32_t inCell = (x - kMargin) % kGlyphPitch;
  const std::uint32_t shape = (cell * 2654435761U + line * 40503U) >> 28;  // 0..15
  if (shape < 3) return false;                                             // a space
  const bool stem = inCell >= 4 && inCell < 10;
  const bool secondStem = shape > 9 && inCell >= 16 && inCell < 22;
  const bool bar = (shape & 1) != 0 ? inLine < 6 : inLine >= kInkHeight - 6;
  return stem || secondStem || (bar && inCell >= 4 && inCell < 22);
}

std::uint8_t clampTone(int v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

DocumentPage MakeDocumentPage(std::uint32_t width, std::uint32_t height,
                              std::uint32_t bytesPerPixel) {
  DocumentPage page{width, height, bytesPerPixel, {}};
  page.pixels.resize(page.rowBytes() * height);
  Grain grain{0x9E3779B9U};
  std::vector<double> columnShade(width);
  for (std::uint32_t x = 0; x < width; ++x) columnShade[x] = 5.0 * std::sin(x / 700.0);
  std::uint8_t* out = page.pixels.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    const double rowShade = 226.0 + 8.0 * std::sin(y / 900.0);
    for (std::uint32_t x = 0; x < width; ++x) {
      const int paper = static_cast<int>(rowShade + columnShade[x]) + grain.within(13) - 6;
      const bool ink = onStroke(x, y, width, height);
      const int tone = ink ? 30 + grain.within(40) : paper;
      if (bytesPerPixel == 1) {
        *out++ = clampTone(tone);
      } else {
        // Yellowish paper, blue-black ink.
        *out++ = clampTone(ink ? tone : tone + 4);
        *out++ = clampTone(tone);
        *out++ = clampTone(ink ? tone + 25 : tone - 9);
      }
    }
  }
  return page;
}

}  // namespace bench
