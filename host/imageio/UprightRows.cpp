// The upright rows of a stored page, and the upright copy of a page.
#include <algorithm>
#include <cstring>
#include <new>

#include "UprightRows.h"

namespace nuv {
namespace imageio {
namespace {

// Upright rows made at once for the orientations that swap axes: each
// stored row then gives a run of this many neighbouring pixels per band.
constexpr std::uint32_t kTransposedBandRows = 32;

void ReversePixels(const std::uint8_t* from, std::uint32_t width, std::size_t pixelBytes,
                   std::uint8_t* to) {
  for (std::uint32_t x = 0; x < width; ++x) {
    std::memcpy(to + (width - 1 - x) * pixelBytes, from + x * pixelBytes, pixelBytes);
  }
}

}  // namespace

UprightRows::UprightRows(const PageView& page)
    : m_page(page),
      m_orientation(page.shape.metadata.orientation),
      m_pixelBytes(BytesPerPixel(page.shape.format)),
      m_width(SwapsAxes(m_orientation) ? page.shape.height : page.shape.width),
      m_height(SwapsAxes(m_orientation) ? page.shape.width : page.shape.height) {
  std::size_t bandRows = 0;
  if (SwapsAxes(m_orientation)) {
    bandRows = kTransposedBandRows;
  } else if (m_orientation == Orientation::TopRight || m_orientation == Orientation::BottomRight) {
    bandRows = 1;
  }
  try {
    m_band.resize(bandRows * m_width * m_pixelBytes);
  } catch (const std::bad_alloc&) {
    throw ImageError("out of memory for turning the page upright");
  }
}

const std::uint8_t* UprightRows::row(std::uint32_t v) {
  const PageShape& stored = m_page.shape;
  switch (m_orientation) {
    case Orientation::TopLeft:
      return m_page.row(v);
    case Orientation::BottomLeft:
      return m_page.row(stored.height - 1 - v);
    case Orientation::TopRight:
      ReversePixels(m_page.row(v), stored.width, m_pixelBytes, m_band.data());
      return m_band.data();
    case Orientation::BottomRight:
      ReversePixels(m_page.row(stored.height - 1 - v), stored.width, m_pixelBytes, m_band.data());
      return m_band.data();
    default:
      break;
  }
  if (m_bandRows == 0 || v < m_bandFirst || v >= m_bandFirst + m_bandRows) {
    fillBand(v - v % kTransposedBandRows);
  }
  return m_band.data() + (v - m_bandFirst) * m_width * m_pixelBytes;
}

// Upright row v is stored column v (or width - 1 - v), read top to bottom
// (or bottom to top): each stored row gives one pixel to every row of the
// band, from one run of neighbouring stored pixels.
void UprightRows::fillBand(std::uint32_t first) {
  const PageShape& stored = m_page.shape;
  const bool columnsForward =
      m_orientation == Orientation::LeftTop || m_orientation == Orientation::RightTop;
  const bool rowsForward =
      m_orientation == Orientation::LeftTop || m_orientation == Orientation::LeftBottom;
  const std::uint32_t rows = std::min(kTransposedBandRows, m_height - first);
  const std::size_t bandStride = m_width * m_pixelBytes;
  for (std::uint32_t y = 0; y < stored.height; ++y) {
    const std::uint8_t* source = m_page.row(y);
    const std::uint32_t u = rowsForward ? y : stored.height - 1 - y;
    std::uint8_t* target = m_band.data() + u * m_pixelBytes;
    for (std::uint32_t k = 0; k < rows; ++k) {
      const std::uint32_t v = first + k;
      const std::uint32_t x = columnsForward ? v : stored.width - 1 - v;
      std::memcpy(target + k * bandStride, source + x * m_pixelBytes, m_pixelBytes);
    }
  }
  m_bandFirst = first;
  m_bandRows = rows;
}

Page UprightPage(const Page& page) {
  const PageView stored = ViewOf(page);
  UprightRows upright(stored);
  Page result = MakePage(upright.width(), upright.height(), page.format, page.dpi);
  result.metadata = page.metadata;
  result.metadata.orientation = Orientation::TopLeft;
  if (SwapsAxes(page.metadata.orientation)) {
    std::swap(result.metadata.resolution.x, result.metadata.resolution.y);
    const double across = page.metadata.resolution.yPerInch();
    if (across > 0) result.dpi = static_cast<int>(across + 0.5);
  }
  for (std::uint32_t v = 0; v < result.height; ++v) {
    std::memcpy(result.row(v), upright.row(v), result.rowBytes());
  }
  return result;
}

}  // namespace imageio
}  // namespace nuv
