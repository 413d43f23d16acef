// How many rows a ring between a reader and a writer holds.
#include <algorithm>
#include <cstdint>

#include "ImageIO.h"
#include "PngCodec.h"
#include "TiffCodec.h"

namespace nuv {
namespace imageio {
namespace {

// JPEG's writer takes a row at a time; the ring lets the reader run a few
// reports ahead of it.
constexpr std::uint32_t kJpegRowsInFlight = 3 * kRowsPerReport;

// The rows a writer works on at once, counted from the first it still
// needs; 0 for a writer that needs the page whole.
std::uint32_t RowsInFlight(const PageShape& shape, FileFormat format) {
  switch (format) {
    case FileFormat::Jpeg:
      return kJpegRowsInFlight;
    case FileFormat::Tiff:
      return TiffRowsInFlight(shape);
    case FileFormat::Png:
      // Written upright: only a page stored upright comes row by row.
      return shape.metadata.orientation == Orientation::TopLeft ? PngRowsInFlight(shape) : 0;
    default:
      return 0;
  }
}

}  // namespace

std::uint32_t RingRowsFor(const PageShape& shape, FileFormat format) {
  if (!shape.rowsInOrder || shape.height == 0) return 0;
  const std::uint32_t writer = RowsInFlight(shape, format);
  if (writer == 0) return 0;
  const std::uint32_t unit = std::max<std::uint32_t>(1, shape.ringUnit);
  const std::uint64_t rows = std::uint64_t{writer} + std::max(shape.rowsAhead, unit);
  const std::uint64_t ring = (rows + unit - 1) / unit * unit;
  return ring < shape.height ? static_cast<std::uint32_t>(ring) : 0;
}

}  // namespace imageio
}  // namespace nuv
