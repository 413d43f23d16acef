// Encoding grey and RGB pages as PNG.  The row filters and the deflate
// strategy follow the page: a whitened document is mostly runs of white, for
// which unfiltered rows and run-length deflate are both far faster and
// smaller than adaptive filtering (measured on a whitened A4 page at
// 300 dpi: an eighth of the time, a tenth smaller); photographs need the
// filters.
#include <zlib.h>

#include <cstring>
#include <vector>

#include "MetadataRules.h"
#include "PngCodec.h"
#include "PngProfileChunk.h"
#include "UprightRows.h"

namespace nuv {
namespace imageio {
namespace {

// Every sixteenth row tells well enough how much of a page is white.
constexpr std::uint32_t kSampledRowStep = 16;

// Bigger pieces of compressed data for each write to the stream.
constexpr std::size_t kCompressionBufferBytes = 256 * 1024;

bool MostlyWhite(const PageView& page) {
  const std::size_t rowBytes = page.shape.width * BytesPerPixel(page.shape.format);
  std::size_t white = 0;
  std::size_t sampled = 0;
  for (std::uint32_t y = 0; y < page.shape.height; y += kSampledRowStep) {
    const std::uint8_t* row = page.rows + y * page.stride;
    for (std::size_t i = 0; i < rowBytes; ++i) white += row[i] == 255 ? 1U : 0U;
    sampled += rowBytes;
  }
  return white * 2 >= sampled;
}

// Pixels per metre as they were for a page read from a PNG, and with
// Leptonica's conversion from inches, so that files written here and by
// Leptonica carry the same resolution.  0 for a value that does not fit.
png_uint_32 PixelsPerMetre(double value, ResolutionUnit unit) {
  double perMetre = value;
  if (unit == ResolutionUnit::Inch) {
    perMetre = 39.37 * static_cast<double>(static_cast<float>(value));
  } else if (unit == ResolutionUnit::Centimetre) {
    perMetre = 100 * value;
  }
  perMetre += 0.5;
  if (!(perMetre >= 1 && perMetre < 2147483647.0)) return 0;
  return static_cast<png_uint_32>(perMetre);
}

// The resolution of the upright page, and the colour profile as it came
// (in a chunk made here: libpng would drop one it finds fault with).  The
// page is written upright (PNG's eXIf orientation is not one that viewers
// follow), so no EXIF block goes with it.
void SetMetadata(png_structp png, png_infop info, const PageShape& shape,
                 const std::vector<std::uint8_t>& iccpChunk) {
  const Resolution resolution = ResolutionToWrite(shape, true);
  if (resolution.known()) {
    const png_uint_32 x = PixelsPerMetre(resolution.x, resolution.unit);
    const png_uint_32 y = PixelsPerMetre(resolution.y, resolution.unit);
    if (x > 0 && y > 0) png_set_pHYs(png, info, x, y, PNG_RESOLUTION_METER);
  }
  if (!iccpChunk.empty()) {
    png_unknown_chunk chunk{};
    std::memcpy(chunk.name, "iCCP", 5);
    chunk.data = const_cast<png_bytep>(iccpChunk.data());
    chunk.size = iccpChunk.size();
    chunk.location = PNG_HAVE_IHDR;
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS,
                                reinterpret_cast<png_const_bytep>("iCCP"), 1);
    png_set_unknown_chunks(png, info, &chunk, 1);
  }
}

void ChooseCompression(png_structp png, const PageView& page, int level) {
  png_set_compression_level(png, level);
  png_set_compression_buffer_size(png, kCompressionBufferBytes);
  if (level == 0) {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  } else if (MostlyWhite(page)) {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_strategy(png, Z_RLE);
  } else {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  }
}

bool WriteImage(png_structp png, png_infop info, FILE* stream, const PageView& page,
                UprightRows& rows, const std::vector<std::uint8_t>& iccpChunk, int level) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, stream);
  const bool rgb = page.shape.format == PixelFormat::Rgb24;
  png_set_IHDR(png, info, rows.width(), rows.height(), 8,
               rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  SetMetadata(png, info, page.shape, iccpChunk);
  ChooseCompression(png, page, level);
  png_write_info(png, info);
  for (std::uint32_t v = 0; v < rows.height(); ++v) {
    // libpng takes rows as writable but only reads them.
    png_write_row(png, const_cast<png_bytep>(rows.row(v)));
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

void EncodePng(FILE* stream, const PageView& page, int level) {
  UprightRows rows(page);
  const std::vector<std::uint8_t> iccpChunk = IccpChunkOf(page.shape.metadata.iccProfile);
  PngFailure failure;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, StorePngFailure, IgnorePngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  const bool written =
      info != nullptr && WriteImage(png, info, stream, page, rows, iccpChunk, level);
  png_destroy_write_struct(&png, &info);
  if (!written) throw ImageError(failure.text[0] != '\0' ? failure.text : "out of memory");
}

}  // namespace imageio
}  // namespace nuv
