// Writing TIFF pages through libtiff, in whole strips straight from the
// caller's rows, compressed several at a time on the codec threads.
#include <algorithm>
#include <cmath>
#include <vector>

#include "MetadataRules.h"
#include "StripCodec.h"
#include "TiffCodec.h"

namespace nuv {
namespace imageio {
namespace {

// Strips of about this many bytes: big enough for deflate to find its
// matches and for few strip entries, small enough that a page has many.
constexpr std::size_t kStripBytes = 256 * 1024;

std::uint32_t RowsPerStrip(const PageShape& shape) {
  const std::size_t rowBytes = shape.width * BytesPerPixel(shape.format);
  const std::size_t rows = std::max<std::size_t>(1, kStripBytes / rowBytes);
  return static_cast<std::uint32_t>(std::min<std::size_t>(rows, shape.height));
}

}  // namespace

std::uint32_t TiffRowsInFlight(const PageShape& shape) {
  return StripRowsInFlight(shape, RowsPerStrip(shape));
}

TiffDocumentEncoder::TiffDocumentEncoder(FILE* stream, TiffCompression compression)
    : m_compression(compression) {
  // No mapping: pages go out through the stream's own writes, which see a
  // full disk.
  m_tiff = OpenTiffStream(stream, "TIFF", "wm", m_failure);
  if (m_tiff == nullptr) fail("cannot start the file");
}

TiffDocumentEncoder::~TiffDocumentEncoder() {
  // Every page's directory is written by append: closing writes nothing.
  if (m_tiff != nullptr) TIFFClose(m_tiff);
}

void TiffDocumentEncoder::fail(const char* fallback) {
  throw ImageError(m_failure.text[0] != '\0' ? m_failure.text : fallback);
}

// Where the page's rows go and how large it is: the orientation tag and the
// resolution (none for a page without one).
void TiffDocumentEncoder::setPlacementFields(const PageShape& shape) {
  TIFFSetField(m_tiff, TIFFTAG_ORIENTATION, static_cast<int>(shape.metadata.orientation));
  const Resolution resolution = ResolutionToWrite(shape, false);
  if (resolution.known()) {
    // TIFF counts per inch or per centimetre; PNG's per metre becomes per
    // centimetre, exactly.
    const double scale = resolution.unit == ResolutionUnit::Metre ? 0.01 : 1;
    TIFFSetField(m_tiff, TIFFTAG_RESOLUTIONUNIT,
                 resolution.unit == ResolutionUnit::Inch ? RESUNIT_INCH : RESUNIT_CENTIMETER);
    TIFFSetField(m_tiff, TIFFTAG_XRESOLUTION, resolution.x * scale);
    TIFFSetField(m_tiff, TIFFTAG_YRESOLUTION, resolution.y * scale);
  }
}

void TiffDocumentEncoder::setPageFields(const PageView& page, std::uint32_t strip) {
  const PageShape& shape = page.shape;
  const bool rgb = shape.format == PixelFormat::Rgb24;
  TIFFSetField(m_tiff, TIFFTAG_IMAGEWIDTH, shape.width);
  TIFFSetField(m_tiff, TIFFTAG_IMAGELENGTH, shape.height);
  TIFFSetField(m_tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(m_tiff, TIFFTAG_SAMPLESPERPIXEL, rgb ? 3 : 1);
  TIFFSetField(m_tiff, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(m_tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(m_tiff, TIFFTAG_COMPRESSION,
               m_compression == TiffCompression::Lzw ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(m_tiff, TIFFTAG_ROWSPERSTRIP, strip);
  setPlacementFields(shape);
  const std::vector<std::uint8_t>& profile = shape.metadata.iccProfile;
  if (!profile.empty()) {
    TIFFSetField(m_tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()),
                 profile.data());
  }
}

// Compressed here, several strips at once, and handed to libtiff as they
// are.
void TiffDocumentEncoder::writeStrips(const PageView& page, std::uint32_t strip) {
  CompressStripsInOrder(
      page, strip, m_compression,
      [this](std::uint32_t index, const std::uint8_t* bytes, std::size_t size) {
        const tmsize_t length = static_cast<tmsize_t>(size);
        // libtiff takes the bytes as writable but only copies them.
        if (TIFFWriteRawStrip(m_tiff, index, const_cast<std::uint8_t*>(bytes), length) != length) {
          fail("cannot write a strip");
        }
      });
}

void TiffDocumentEncoder::append(const PageView& page) {
  if (m_failure.text[0] != '\0') fail("an earlier page failed");
  const std::uint32_t strip = RowsPerStrip(page.shape);
  setPageFields(page, strip);
  writeStrips(page, strip);
  if (TIFFWriteDirectory(m_tiff) == 0) fail("cannot write the page's directory");
}

void TiffDocumentEncoder::appendBilevel(const BilevelPage& page, const PageShape& shape) {
  if (m_failure.text[0] != '\0') fail("an earlier page failed");
  TIFFSetField(m_tiff, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(m_tiff, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(m_tiff, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(m_tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(m_tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (page.tiff) {
    const TiffStrips& strips = *page.tiff;
    TIFFSetField(m_tiff, TIFFTAG_COMPRESSION, strips.compression);
    TIFFSetField(m_tiff, TIFFTAG_PHOTOMETRIC, strips.photometric);
    TIFFSetField(m_tiff, TIFFTAG_FILLORDER, strips.fillOrder);
    TIFFSetField(m_tiff, TIFFTAG_ROWSPERSTRIP, strips.rowsPerStrip);
    if (strips.group3Options) TIFFSetField(m_tiff, TIFFTAG_GROUP3OPTIONS, *strips.group3Options);
    if (strips.group4Options) TIFFSetField(m_tiff, TIFFTAG_GROUP4OPTIONS, *strips.group4Options);
    setPlacementFields(shape);
    for (std::size_t i = 0; i < strips.strips.size(); ++i) {
      const std::vector<std::uint8_t>& strip = strips.strips[i];
      const tmsize_t bytes = static_cast<tmsize_t>(strip.size());
      // libtiff takes the bytes as writable but only copies them.
      if (TIFFWriteRawStrip(m_tiff, static_cast<std::uint32_t>(i),
                            const_cast<std::uint8_t*>(strip.data()), bytes) != bytes) {
        fail("cannot write a strip");
      }
    }
  } else {
    // CCITT G4 in one strip: the smallest of the usual ways to keep a page
    // of black and white, and one that every reader of faxes reads.
    TIFFSetField(m_tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(m_tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(m_tiff, TIFFTAG_ROWSPERSTRIP, page.height);
    setPlacementFields(shape);
    const tmsize_t bytes = static_cast<tmsize_t>(page.rows.size());
    if (TIFFWriteEncodedStrip(m_tiff, 0, const_cast<std::uint8_t*>(page.rows.data()), bytes) !=
        bytes) {
      fail("cannot write a strip");
    }
  }
  if (TIFFWriteDirectory(m_tiff) == 0) fail("cannot write the page's directory");
}

}  // namespace imageio
}  // namespace nuv
