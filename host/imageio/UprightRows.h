// The rows of a stored page as the page is seen upright, made a band at a
// time from the stored rows, so that a writer of a format without an
// orientation field takes the upright page row by row with the memory of
// one band.
#ifndef NUV_HOST_IMAGEIO_UPRIGHTROWS_H
#define NUV_HOST_IMAGEIO_UPRIGHTROWS_H

#include <cstdint>
#include <vector>

#include "ImageIO.h"

namespace nuv {
namespace imageio {

class UprightRows {
 public:
  // page: grey or RGB rows, turned by page.shape.metadata.orientation;
  // they must outlive this object.  Throws ImageError when the band does
  // not fit memory.
  explicit UprightRows(const PageView& page);

  std::uint32_t width() const { return m_width; }
  std::uint32_t height() const { return m_height; }

  // Row v of the upright page, valid until the next call (for as long as
  // the page, when rowsStay()).  Rows asked for in order cost one pass over
  // the stored page in all.
  const std::uint8_t* row(std::uint32_t v);

  // True when the rows given are the stored rows themselves, unmoved.
  bool rowsStay() const {
    return m_orientation == Orientation::TopLeft || m_orientation == Orientation::BottomLeft;
  }

 private:
  void fillBand(std::uint32_t first);

  const PageView& m_page;
  Orientation m_orientation;
  std::size_t m_pixelBytes;
  std::uint32_t m_width;
  std::uint32_t m_height;
  std::vector<std::uint8_t> m_band;
  std::uint32_t m_bandFirst = 0;
  std::uint32_t m_bandRows = 0;
};

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_UPRIGHTROWS_H
