// JPEG through libjpeg directly, for grey and colour pages: rows go from
// the file into the caller's memory and back without a Leptonica image in
// between, with the settings and the failure rules of Leptonica's JPEG
// functions, so that both roads give the same pages and the same files.
// Messages come through handlers of our own: nothing is printed, and
// several files can be read and written at once on different threads.
#ifndef NUV_HOST_IMAGEIO_JPEGCODEC_H
#define NUV_HOST_IMAGEIO_JPEGCODEC_H

// jpeglib.h needs FILE and size_t declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "ImageIO.h"

namespace nuv {
namespace imageio {

// libjpeg's error manager with the jump target and the first message,
// which is the one libjpeg would have printed (later warnings it drops).
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// The error manager to put in a libjpeg object's `err`: it keeps the first
// message in errors.text and jumps to errors.jump on an error.
jpeg_error_mgr* TakeJpegErrors(JpegErrors& errors);

// How a JPEG stream was made, so that a page can be encoded again the same
// way: the quality whose tables come closest to the stream's own, the
// sampling of its first component (2x2 is 4:2:0, 2x1 4:2:2, 1x1 no chroma
// subsampling), and whether its colour is stored as RGB rather than YCbCr.
struct JpegEncoding {
  int quality = 75;
  int horizontalSampling = 2;
  int verticalSampling = 2;
  bool rgbColour = false;
};

// The quality 1..100 whose libjpeg luminance table is nearest (in the sum of
// absolute differences, the higher quality on a tie) to `table`, the 64
// quantisation steps in natural order.
int EstimateJpegQuality(const std::uint16_t* table);

// A JPEG file or buffer opened and read up to its first scan.
class PlainJpegDecoder {
 public:
  // Throws ImageError with libjpeg's reason alone (no file name) when the
  // file cannot be opened or its header is damaged.
  explicit PlainJpegDecoder(const std::string& path);
  // The same for a JPEG stream in memory; the bytes must outlive the
  // decoder.
  PlainJpegDecoder(const std::uint8_t* data, std::size_t size);
  ~PlainJpegDecoder();
  PlainJpegDecoder(const PlainJpegDecoder&) = delete;
  PlainJpegDecoder& operator=(const PlainJpegDecoder&) = delete;

  // Grey or YCbCr/RGB: decoded as they are.  CMYK and YCCK go the
  // normalising way.
  bool plain() const { return m_plain; }
  const PageShape& shape() const { return m_shape; }
  // Colour components in the stream: 1, 3 or 4.
  int components() const { return m_cinfo.num_components; }
  // The settings that would make a stream much like this one.
  JpegEncoding encoding() const;

  // For a plain file: decodes every row into rows.  Throws ImageError with
  // the reason alone when the data are damaged or cut short; warnings of
  // bad data that still let every row be decoded are no failure.
  void decodeInto(const RowBuffer& rows);

 private:
  void readHeaderOrThrow();
  void release() noexcept;

  FILE* m_file = nullptr;
  const std::uint8_t* m_data = nullptr;
  std::size_t m_size = 0;
  jpeg_decompress_struct m_cinfo{};
  JpegErrors m_errors{};
  bool m_created = false;
  PageShape m_shape;
  bool m_plain = false;
};

// Encodes a grey or RGB page into an open stream at a quality (1..100).
// Throws ImageError with libjpeg's reason alone.
void EncodeJpeg(FILE* stream, const PageView& page, int quality);

// Encodes a grey or RGB page into memory with the given settings (the
// sampling applies to colour pages only).  Throws ImageError with libjpeg's
// reason alone.
std::vector<std::uint8_t> EncodeJpegToMemory(const PageView& page, const JpegEncoding& encoding);

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_JPEGCODEC_H
