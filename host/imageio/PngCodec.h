// PNG through libpng directly, for the pages that need no normalising:
// rows go from the file into the caller's memory and back without a
// Leptonica image in between.  Errors come through handlers of our own, so
// nothing is printed and several files can be read and written at once on
// different threads.
#ifndef NUV_HOST_IMAGEIO_PNGCODEC_H
#define NUV_HOST_IMAGEIO_PNGCODEC_H

#include <png.h>

#include <cstdio>
#include <string>

#include "ImageIO.h"

namespace nuv {
namespace imageio {

// Why libpng gave up, in a fixed array: it is filled on libpng's side of a
// longjmp, where no C++ object may be built.
struct PngFailure {
  char text[200] = "";
};

// libpng's error handler: stores the message in the PngFailure given to
// libpng as error pointer and jumps back.
void StorePngFailure(png_structp png, png_const_charp message);
// Warnings (colour profiles, ancillary chunks) do not change the pixels.
void IgnorePngWarning(png_structp png, png_const_charp message);

// A PNG file opened and read up to its first image data.
class PlainPngDecoder {
 public:
  // Throws ImageError with libpng's reason alone (no file name) when the
  // file cannot be opened or its header is damaged.
  explicit PlainPngDecoder(const std::string& path);
  ~PlainPngDecoder();
  PlainPngDecoder(const PlainPngDecoder&) = delete;
  PlainPngDecoder& operator=(const PlainPngDecoder&) = delete;

  // 8-bit grey or RGB without a transparency chunk: the rows are the page
  // as Leptonica would make it.  Other kinds go the normalising way.
  bool plain() const { return m_plain; }
  // Size and metadata for every file; format and resolution in whole dots
  // per inch for plain ones.
  const PageShape& shape() const { return m_shape; }

  // For a plain file: decodes every row into rows.  Throws ImageError with
  // libpng's reason alone for damaged image data.
  void decodeInto(const RowBuffer& rows);

 private:
  void release() noexcept;

  FILE* m_file = nullptr;
  png_structp m_png = nullptr;
  png_infop m_info = nullptr;
  PngFailure m_failure;
  PageShape m_shape;
  bool m_plain = false;
};

// Encodes a grey or RGB page into an open stream at a zlib level (0..9),
// turned upright as its orientation says, with its resolution and colour
// profile.  Throws ImageError with libpng's reason alone.
void EncodePng(FILE* stream, const PageView& page, int level);

// The rows that EncodePng works on at once, counted from the first it still
// needs, when the page's rows come through a ring.
std::uint32_t PngRowsInFlight(const PageShape& shape);

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_PNGCODEC_H
