// TIFF through libtiff directly, for the pages that need no normalising:
// whole strips go from the file into the caller's rows and back without a
// Leptonica image in between.  Each handle reports its errors to a handler of its
// own, so nothing is printed and several files can be read at once on
// different threads.
#ifndef NUV_HOST_IMAGEIO_TIFFCODEC_H
#define NUV_HOST_IMAGEIO_TIFFCODEC_H

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "BilevelPage.h"
#include "ImageIO.h"

namespace nuv {
namespace imageio {

// The first error that libtiff reported on one handle.
struct TiffFailure {
  char text[200] = "";
};

// Opens path with libtiff (mode as TIFFOpen's), its errors stored in
// failure and its warnings dropped.  Null when libtiff refuses the file.
TIFF* OpenTiff(const std::string& path, const char* mode, TiffFailure& failure);

// The same over an open stream, read, written and sought through stdio;
// closing the handle leaves the stream open.
TIFF* OpenTiffStream(FILE* stream, const std::string& name, const char* mode, TiffFailure& failure);

// One page directory of a TIFF file, opened at its offset.
class TiffPageDecoder {
 public:
  // Throws ImageError with libtiff's reason alone (no file name) when the
  // file cannot be opened or the directory cannot be read.
  TiffPageDecoder(const std::string& path, std::uint64_t offset);
  ~TiffPageDecoder();
  TiffPageDecoder(const TiffPageDecoder&) = delete;
  TiffPageDecoder& operator=(const TiffPageDecoder&) = delete;

  // 8-bit grey (minimum is black) or contiguous 8-bit RGB in strips,
  // without alpha: the rows are the page as Leptonica would make it, but as
  // stored (Leptonica turns them upright).  Other kinds go the normalising
  // way.
  bool plain() const { return m_plain; }
  // Width, height and metadata for every page; format and resolution in
  // whole dots per inch for plain ones.
  const PageShape& shape() const { return m_shape; }
  // One sample per pixel, with or without alpha.
  bool grey() const { return m_samplesPerPixel <= 2; }
  // The Orientation tag, 1 (rows top to bottom, columns left to right)
  // when there is none.
  int orientation() const { return m_orientation; }

  // For a plain page: decodes every strip into rows.  Throws ImageError
  // with libtiff's reason alone for damaged image data.
  void decodeInto(const RowBuffer& rows);

  // One bit per pixel, one sample, minimum white or black, in strips.
  bool bilevel() const { return m_bilevel; }
  // For a bilevel page: its strips as they are and decoded.  Throws
  // ImageError with libtiff's reason alone for damaged image data.
  BilevelPage readBilevel();

 private:
  void decodeStripsInto(const RowBuffer& rows);
  std::uint8_t* stripRows(const RowBuffer& rows, std::uint32_t strip) const;
  std::size_t stripBytes(const RowBuffer& rows, std::uint32_t strip) const;
  void readStrip(const RowBuffer& rows, std::uint32_t strip);
  bool inflatesAlone() const;
  void inflateStripsInto(const RowBuffer& rows, std::uint32_t count);
  void decodeScanlinesInto(const RowBuffer& rows);
  [[noreturn]] void fail(const char* fallback) const;

  TIFF* m_tiff = nullptr;
  TiffFailure m_failure;
  PageShape m_shape;
  std::uint16_t m_samplesPerPixel = 1;
  std::uint32_t m_rowsPerStrip = 1;  // at most the height
  int m_orientation = ORIENTATION_TOPLEFT;
  std::uint16_t m_photometric = 0;
  std::uint16_t m_compression = COMPRESSION_NONE;
  bool m_plain = false;
  bool m_bilevel = false;
};

// The rows that TiffDocumentEncoder::append works on at once when the
// page's rows come through a ring.
std::uint32_t TiffRowsInFlight(const PageShape& shape);

// The pages of one TIFF file, written into an open stream through one
// libtiff handle that stays open from the first page to the last, so that
// adding a page never reads the pages before it.  Each page is written in
// whole strips, with its orientation tag, its resolution (none when it has
// none) and its colour profile; the file is complete after every page.
class TiffDocumentEncoder {
 public:
  // stream: an empty file open for reading and writing, which must outlive
  // the encoder; the encoder only writes, seeks and flushes it.  Throws
  // ImageError with libtiff's reason alone.
  TiffDocumentEncoder(FILE* stream, TiffCompression compression);
  ~TiffDocumentEncoder();
  TiffDocumentEncoder(const TiffDocumentEncoder&) = delete;
  TiffDocumentEncoder& operator=(const TiffDocumentEncoder&) = delete;

  // Throws ImageError with libtiff's reason alone.
  void append(const PageView& page);
  // A page of one bit per pixel with what its shape says of it: a TIFF
  // page's strips as they were, other pages in CCITT G4.
  void appendBilevel(const BilevelPage& page, const PageShape& shape);

 private:
  void setPlacementFields(const PageShape& shape);
  void setPageFields(const PageView& page, std::uint32_t rowsPerStrip);
  void writeStrips(const PageView& page, std::uint32_t rowsPerStrip);
  [[noreturn]] void fail(const char* fallback);

  TiffCompression m_compression;
  TIFF* m_tiff = nullptr;
  TiffFailure m_failure;
};

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_TIFFCODEC_H
