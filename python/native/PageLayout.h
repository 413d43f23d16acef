// Where the pixels of a page lie in an array's memory: any strides, as a
// numpy array or another buffer exporter lays them out (views, crops,
// flipped or transposed arrays, every third column), and the conversions
// between that layout and the packed rows the engine's analyses read.
#ifndef NUV_PYTHON_PAGELAYOUT_H
#define NUV_PYTHON_PAGELAYOUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nuv {
namespace python {

struct PageLayout {
  unsigned char* origin = nullptr;  // sample 0 of pixel (0, 0)
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned int channels = 1;      // 1 grey, 3 RGB
  std::ptrdiff_t rowStep = 0;     // bytes from a pixel to the one below
  std::ptrdiff_t pixelStep = 0;   // bytes from a pixel to the one on its right
  std::ptrdiff_t sampleStep = 1;  // bytes from a sample to the next of its pixel

  unsigned int bitsPerPixel() const { return channels * 8U; }
  std::size_t rowBytes() const { return std::size_t{width} * channels; }

  // Each row's samples lie one after the other, as the engine reads a row,
  // and no two rows overlap (they may run upwards, as in a flipped page).
  bool rowsAreRuns() const;

  // Sample 0 of the first pixel of row y.
  unsigned char* row(std::uint32_t y) const {
    return origin + rowStep * static_cast<std::ptrdiff_t>(y);
  }

  // The first and one past the last byte that the layout touches.
  const unsigned char* lowest() const;
  const unsigned char* highest() const;
};

// True when the two layouts name exactly the same bytes for every sample.
bool SameSamples(const PageLayout& a, const PageLayout& b);
// True when some byte of one may be a byte of the other.
bool MayOverlap(const PageLayout& a, const PageLayout& b);

// The engine's row alignment whose stride rule gives the layout's row step
// (1, 2, 4, ...), or 0 when the rows are no such run (a crop of a wider
// page, a flipped page) or the whole block does not fit 32 bits.
unsigned int EngineRowAlignment(const PageLayout& layout);

// A packed copy of the page's samples, rows one after the other.  Throws
// std::bad_alloc.
std::vector<unsigned char> PackedCopy(const PageLayout& layout);
// The layout of packed rows in `bytes`.
PageLayout PackedLayout(unsigned char* bytes, const PageLayout& shape);
// Copies every sample of `from` to the same place of `to`, a layout of the
// same shape that shares no byte with it.
void CopySamples(const PageLayout& from, const PageLayout& to);

// Copies one packed row (rowBytes() samples) into row y of `layout`.
void CopyPackedRowInto(const unsigned char* packed, const PageLayout& layout, std::uint32_t y);

}  // namespace python
}  // namespace nuv

#endif  // NUV_PYTHON_PAGELAYOUT_H
