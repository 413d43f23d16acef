// Image files written byte by byte, independently of the codecs that read
// them, so that tests and fuzz seeds can hold exactly the oddities they need:
// 16-bit samples, palettes, alpha, CMYK, several pages, and headers that
// promise more than the file holds.
#ifndef NUV_TESTS_SUPPORT_CRAFTEDIMAGES_H
#define NUV_TESTS_SUPPORT_CRAFTEDIMAGES_H

#include <cstdint>
#include <string>
#include <vector>

namespace nuv {
namespace crafted {

using Bytes = std::vector<std::uint8_t>;

enum PngColourType : std::uint8_t {
  kPngGrey = 0,
  kPngRgb = 2,
  kPngPalette = 3,
  kPngGreyAlpha = 4,
  kPngRgba = 6,
};

struct PngImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bitDepth = 8;
  PngColourType colourType = kPngGrey;
  Bytes palette;        // RGB triplets, for kPngPalette
  Bytes rows;           // packed scanlines, top first, without filter bytes
  int compression = 9;  // zlib level; big pages are made faster at 1
};

// A complete PNG: signature, IHDR, PLTE when there is a palette, one IDAT
// with every row unfiltered, IEND.  Rows missing from `rows` are left out
// of the data, which makes a file whose data ends early.
Bytes EncodePng(const PngImage& image);

// Bytes per packed scanline of a PNG image.
std::size_t PngRowBytes(const PngImage& image);

enum TiffPhotometric : std::uint16_t {
  kTiffMinIsBlack = 1,
  kTiffRgb = 2,
  kTiffPalette = 3,
  kTiffSeparated = 5,  // CMYK
};

struct TiffPage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t samplesPerPixel = 1;
  std::uint16_t bitsPerSample = 8;
  TiffPhotometric photometric = kTiffMinIsBlack;
  Bytes pixels;  // chunky rows, top first; may be shorter than the page
};

// A little-endian classic TIFF, uncompressed, one strip per page, the pages
// chained in order.  The strip's byte count is what the page's size needs,
// whether or not `pixels` holds that much.
Bytes EncodeTiff(const std::vector<TiffPage>& pages);

// Binary PGM (P5, one sample) or PPM (P6, three samples); maxValue above 255
// makes two big-endian bytes per sample.
Bytes EncodePnm(std::uint32_t width, std::uint32_t height, int samples, int maxValue,
                const Bytes& samplesData);

// A 24-bit bottom-up BMP of RGB rows given top first.
Bytes EncodeBmp(std::uint32_t width, std::uint32_t height, const Bytes& rgbRows);

// Pixel bytes of a smooth test pattern, `samples` per pixel.
Bytes PatternPixels(std::uint32_t width, std::uint32_t height, int samples, int bytesPerSample);

// Writes bytes to path; false when that fails.
bool WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace crafted
}  // namespace nuv

#endif  // NUV_TESTS_SUPPORT_CRAFTEDIMAGES_H
