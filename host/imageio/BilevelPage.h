// Pages of one bit per pixel (faxes, scans thresholded to black and white)
// as their files hold them.  Such a page has no paper tone to whiten, so a
// program that whitens pages writes it unchanged: into a TIFF file from a
// TIFF file, its strips are copied in their own compression (CCITT G4, G3,
// LZW, ...) without being decoded and encoded again.
#ifndef NUV_HOST_IMAGEIO_BILEVELPAGE_H
#define NUV_HOST_IMAGEIO_BILEVELPAGE_H

#include <cstdint>
#include <optional>
#include <vector>

#include "ImageIO.h"
#include "LeptonicaPix.h"

namespace nuv {
namespace imageio {

// A TIFF page's strips as compressed in the file, with the tags that say
// how to decode them.
struct TiffStrips {
  std::uint16_t compression = 1;
  std::uint16_t photometric = 0;
  std::uint16_t fillOrder = 1;
  std::uint32_t rowsPerStrip = 0;
  std::optional<std::uint32_t> group3Options;
  std::optional<std::uint32_t> group4Options;
  std::vector<std::vector<std::uint8_t>> strips;
};

class BilevelPage {
 public:
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Rows of (width + 7) / 8 bytes, the first pixel in the high bit, 1 for
  // black, as the file stores them (metadata.orientation turns them).
  std::vector<std::uint8_t> rows;
  // For a page of a TIFF file.
  std::optional<TiffStrips> tiff;

  std::size_t rowBytes() const { return (std::size_t{width} + 7) / 8; }
};

// Clears the bits past the width in the last byte of each row, which are
// not the page's.
void ClearSpareBits(BilevelPage& page);

// The rows of a 1-bit Leptonica image without a palette (1 is black).
// Throws ImageError when memory runs out.
BilevelPage BilevelFromPix(PIX* pix);

// A 1-bit Leptonica image of the page turned upright by `orientation`, for
// the writers of formats without an orientation field.  Throws ImageError
// when memory runs out.
PixPtr UprightPixOf(const BilevelPage& page, Orientation orientation);

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_BILEVELPAGE_H
