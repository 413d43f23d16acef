// Decoding plain TIFF pages straight into the caller's rows, a whole strip
// at a time where the rows lie packed (libtiff then inflates each strip in
// one go, through libdeflate where it has it), a row at a time otherwise.
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "CodecThreads.h"
#include "StripCodec.h"
#include "TiffCodec.h"

namespace nuv {
namespace imageio {
namespace {

// The rows of a wave of strips inflated at once into a ring, at most (or
// one strip, when strips are larger).
constexpr std::size_t kRingWaveBytes = 4 * 1024 * 1024;

// The resolution tags as they are, a missing direction taken from the
// other; no values when there are neither.
struct ResolutionTags {
  std::uint16_t unit = RESUNIT_INCH;
  bool present = false;
  float x = 0;
  float y = 0;
};

ResolutionTags ReadResolutionTags(TIFF* tiff) {
  ResolutionTags tags;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &tags.unit);
  const bool hasX = TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &tags.x) != 0;
  const bool hasY = TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &tags.y) != 0;
  tags.present = hasX || hasY;
  if (!hasX) tags.x = tags.y;
  if (!hasY) tags.y = tags.x;
  return tags;
}

// Leptonica's reading of the tags (inches truncated, centimetres rounded,
// a unit of none taken for inches), kept so that both ways of reading give
// a page the same whole-number resolution.
int DotsPerInch(const ResolutionTags& tags) {
  if (!tags.present || !(tags.x >= 0 && tags.x <= static_cast<float>(1L << 29))) return 0;
  if (tags.unit == RESUNIT_CENTIMETER) {
    return static_cast<int>(2.54 * static_cast<double>(tags.x) + 0.5);
  }
  return static_cast<int>(tags.x);
}

// The file's own: inches unless the unit says centimetres, nothing for a
// unit of none (an aspect ratio only).
Resolution ResolutionOf(const ResolutionTags& tags) {
  Resolution resolution;
  if (!tags.present) return resolution;
  resolution.x = static_cast<double>(tags.x);
  resolution.y = static_cast<double>(tags.y);
  if (tags.unit == RESUNIT_INCH) resolution.unit = ResolutionUnit::Inch;
  if (tags.unit == RESUNIT_CENTIMETER) resolution.unit = ResolutionUnit::Centimetre;
  return resolution.known() ? resolution : Resolution();
}

void ReadMetadata(TIFF* tiff, PageMetadata& metadata) {
  metadata.resolution = ResolutionOf(ReadResolutionTags(tiff));
  std::uint32_t profileBytes = 0;
  void* profile = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileBytes, &profile) != 0 && profile != nullptr) {
    const auto* bytes = static_cast<const std::uint8_t*>(profile);
    metadata.iccProfile.assign(bytes, bytes + profileBytes);
  }
}

template <typename T>
T FieldOr(TIFF* tiff, ttag_t tag, T fallback) {
  T value = fallback;
  if (TIFFGetField(tiff, tag, &value) == 0) return fallback;
  return value;
}

}  // namespace

TiffPageDecoder::TiffPageDecoder(const std::string& path, std::uint64_t offset) {
  // Header only: the directory wanted is read at its offset, not by
  // walking the chain to it; no mapping, so that a file cut short while it
  // is read fails the read instead of the process.
  m_tiff = OpenTiff(path, "rhm", m_failure);
  if (m_tiff == nullptr) fail("cannot open");
  if (TIFFSetSubDirectory(m_tiff, offset) == 0) {
    const std::string reason = m_failure.text[0] != '\0' ? m_failure.text : "unreadable directory";
    TIFFClose(m_tiff);
    m_tiff = nullptr;
    throw ImageError(reason);
  }
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(m_tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(m_tiff, TIFFTAG_IMAGELENGTH, &height);
  std::uint16_t bitsPerSample = 1;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(m_tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
  TIFFGetFieldDefaulted(m_tiff, TIFFTAG_SAMPLESPERPIXEL, &m_samplesPerPixel);
  TIFFGetFieldDefaulted(m_tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  TIFFGetFieldDefaulted(m_tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(m_tiff, TIFFTAG_COMPRESSION, &compression);
  const std::uint16_t photometric = FieldOr<std::uint16_t>(m_tiff, TIFFTAG_PHOTOMETRIC, 0xFFFF);
  m_orientation = FieldOr<std::uint16_t>(m_tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  std::uint16_t extraSamples = 0;
  std::uint16_t* extraKinds = nullptr;
  TIFFGetField(m_tiff, TIFFTAG_EXTRASAMPLES, &extraSamples, &extraKinds);

  const bool grey = m_samplesPerPixel == 1 && photometric == PHOTOMETRIC_MINISBLACK;
  const bool rgb =
      m_samplesPerPixel == 3 && photometric == PHOTOMETRIC_RGB && planar == PLANARCONFIG_CONTIG;
  m_plain = (grey || rgb) && bitsPerSample == 8 && sampleFormat == SAMPLEFORMAT_UINT &&
            extraSamples == 0 && !TIFFIsTiled(m_tiff) &&
            TIFFGetField(m_tiff, TIFFTAG_COLORMAP, &extraKinds, &extraKinds, &extraKinds) == 0 &&
            TIFFIsCODECConfigured(compression) != 0 && compression != COMPRESSION_OJPEG;
  m_bilevel = m_samplesPerPixel == 1 && bitsPerSample == 1 &&
              (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) &&
              !TIFFIsTiled(m_tiff) &&
              TIFFGetField(m_tiff, TIFFTAG_COLORMAP, &extraKinds, &extraKinds, &extraKinds) == 0 &&
              TIFFIsCODECConfigured(compression) != 0;
  m_photometric = photometric;
  m_compression = compression;
  m_shape.width = width;
  m_shape.height = height;
  m_shape.format = rgb ? PixelFormat::Rgb24 : PixelFormat::Grey8;
  m_shape.dpi = DotsPerInch(ReadResolutionTags(m_tiff));
  m_shape.metadata.orientation = OrientationFromTag(static_cast<unsigned>(m_orientation));
  m_rowsPerStrip = height;
  TIFFGetFieldDefaulted(m_tiff, TIFFTAG_ROWSPERSTRIP, &m_rowsPerStrip);
  if (m_rowsPerStrip == 0 || m_rowsPerStrip > height) m_rowsPerStrip = height;
  if (m_plain && height > 0) {
    // Through a ring, a wave of strips holds a few MB of rows.
    const std::size_t stripBytes =
        std::size_t{m_rowsPerStrip} * width * BytesPerPixel(m_shape.format);
    const std::size_t strips = std::clamp<std::size_t>(
        kRingWaveBytes / std::max<std::size_t>(1, stripBytes), 1, ParallelPieces());
    m_shape.rowsInOrder = true;
    m_shape.ringUnit = m_rowsPerStrip;
    m_shape.rowsAhead = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{m_rowsPerStrip} * strips, height));
  }
  try {
    ReadMetadata(m_tiff, m_shape.metadata);
  } catch (...) {
    TIFFClose(m_tiff);
    m_tiff = nullptr;
    throw;
  }
}

TiffPageDecoder::~TiffPageDecoder() {
  if (m_tiff != nullptr) TIFFClose(m_tiff);
}

void TiffPageDecoder::fail(const char* fallback) const {
  throw ImageError(m_failure.text[0] != '\0' ? m_failure.text : fallback);
}

void TiffPageDecoder::decodeInto(const RowBuffer& rows) {
  const std::size_t rowBytes = m_shape.width * BytesPerPixel(m_shape.format);
  if (static_cast<std::uint64_t>(TIFFScanlineSize64(m_tiff)) != rowBytes) {
    fail("rows of an unexpected size");
  }
  if (rows.stride == rowBytes) {
    decodeStripsInto(rows);
  } else {
    decodeScanlinesInto(rows);
  }
}

void TiffPageDecoder::decodeStripsInto(const RowBuffer& rows) {
  const std::uint32_t rowsPerStrip = m_rowsPerStrip;
  const std::uint32_t strips = TIFFNumberOfStrips(m_tiff);
  const std::uint64_t needed = (std::uint64_t{m_shape.height} + rowsPerStrip - 1) / rowsPerStrip;
  if (strips < needed) fail("fewer strips than rows need");
  const std::uint32_t count = static_cast<std::uint32_t>(needed);
  if (inflatesAlone()) {
    inflateStripsInto(rows, count);
  } else {
    for (std::uint32_t strip = 0; strip < count; ++strip) {
      if (rows.rowsDone) rows.rowsDone(std::min(m_shape.height, strip * rowsPerStrip));
      readStrip(rows, strip);
    }
  }
  if (rows.rowsDone) rows.rowsDone(m_shape.height);
}

// Where a strip's rows go: in a ring, strips never wrap (its rows are a
// multiple of the strips').
std::uint8_t* TiffPageDecoder::stripRows(const RowBuffer& rows, std::uint32_t strip) const {
  const std::uint32_t first = strip * m_rowsPerStrip;
  return rows.rows + (rows.ringRows != 0 ? first % rows.ringRows : first) * rows.stride;
}

std::size_t TiffPageDecoder::stripBytes(const RowBuffer& rows, std::uint32_t strip) const {
  const std::uint32_t first = strip * m_rowsPerStrip;
  return std::size_t{std::min(m_rowsPerStrip, m_shape.height - first)} * rows.stride;
}

void TiffPageDecoder::readStrip(const RowBuffer& rows, std::uint32_t strip) {
  const tmsize_t bytes = static_cast<tmsize_t>(stripBytes(rows, strip));
  if (TIFFReadEncodedStrip(m_tiff, strip, stripRows(rows, strip), bytes) != bytes) {
    if (m_failure.text[0] == '\0') {
      std::snprintf(m_failure.text, sizeof m_failure.text, "cannot read strip %u", strip + 1);
    }
    fail("cannot read a strip");
  }
}

// Deflate strips without a predictor, in the usual bit order: zlib streams
// of the rows themselves, which the codec threads can inflate on their own.
bool TiffPageDecoder::inflatesAlone() const {
  std::uint16_t predictor = PREDICTOR_NONE;
  std::uint16_t fillOrder = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(m_tiff, TIFFTAG_PREDICTOR, &predictor);
  TIFFGetFieldDefaulted(m_tiff, TIFFTAG_FILLORDER, &fillOrder);
  return (m_compression == COMPRESSION_ADOBE_DEFLATE || m_compression == COMPRESSION_DEFLATE) &&
         predictor == PREDICTOR_NONE && fillOrder == FILLORDER_MSB2LSB;
}

// The strips read in turn and inflated several at once, a wave at a time
// (a few per processor, or as many as the ring's reader makes ahead); a
// strip that libdeflate cannot inflate exactly is left to libtiff, which
// decides what to make of it, before the wave's rows are reported.
void TiffPageDecoder::inflateStripsInto(const RowBuffer& rows, std::uint32_t count) {
  const std::size_t wave = rows.ringRows != 0
                               ? std::max<std::size_t>(1, m_shape.rowsAhead / m_rowsPerStrip)
                               : ParallelPieces() * 2;
  std::vector<std::vector<std::uint8_t>> raw;
  std::vector<char> inflated;
  const std::uint64_t fileSize =
      static_cast<std::uint64_t>(TIFFGetSizeProc(m_tiff)(TIFFClientdata(m_tiff)));
  for (std::uint32_t first = 0; first < count;) {
    const std::uint32_t pieces =
        static_cast<std::uint32_t>(std::min<std::size_t>(wave, count - first));
    raw.resize(pieces);
    inflated.assign(pieces, 0);
    for (std::uint32_t i = 0; i < pieces; ++i) {
      const std::uint64_t stored = TIFFGetStrileByteCount(m_tiff, first + i);
      // A stored size past the file's is left to libtiff, which refuses it.
      if (stored == 0 || stored > fileSize) {
        raw[i].clear();
        continue;
      }
      raw[i].resize(static_cast<std::size_t>(stored));
      if (TIFFReadRawStrip(m_tiff, first + i, raw[i].data(), static_cast<tmsize_t>(stored)) !=
          static_cast<tmsize_t>(stored)) {
        raw[i].clear();
      }
    }
    RunInParallel(pieces, [&](std::size_t i) {
      if (raw[i].empty()) return;
      const std::uint32_t strip = first + static_cast<std::uint32_t>(i);
      inflated[i] = InflateStrip(raw[i].data(), raw[i].size(), stripRows(rows, strip),
                                 stripBytes(rows, strip))
                        ? 1
                        : 0;
    });
    for (std::uint32_t i = 0; i < pieces; ++i) {
      if (inflated[i] == 0) readStrip(rows, first + i);
    }
    first += pieces;
    if (rows.rowsDone && first < count) rows.rowsDone(first * m_rowsPerStrip);
  }
}

void TiffPageDecoder::decodeScanlinesInto(const RowBuffer& rows) {
  if (rows.ringRows != 0) fail("no room for the page's rows");
  for (std::uint32_t y = 0; y < m_shape.height; ++y) {
    if (TIFFReadScanline(m_tiff, rows.rows + y * rows.stride, y, 0) < 0) {
      if (m_failure.text[0] == '\0') {
        std::snprintf(m_failure.text, sizeof m_failure.text, "cannot read row %u", y + 1);
      }
      fail("cannot read a row");
    }
  }
}

BilevelPage TiffPageDecoder::readBilevel() {
  BilevelPage page;
  page.width = m_shape.width;
  page.height = m_shape.height;
  TiffStrips strips;
  strips.compression = m_compression;
  strips.photometric = m_photometric;
  TIFFGetFieldDefaulted(m_tiff, TIFFTAG_FILLORDER, &strips.fillOrder);
  strips.rowsPerStrip = m_shape.height;
  TIFFGetFieldDefaulted(m_tiff, TIFFTAG_ROWSPERSTRIP, &strips.rowsPerStrip);
  if (strips.rowsPerStrip == 0 || strips.rowsPerStrip > m_shape.height) {
    strips.rowsPerStrip = m_shape.height;
  }
  std::uint32_t options = 0;
  if (m_compression == COMPRESSION_CCITTFAX3 &&
      TIFFGetField(m_tiff, TIFFTAG_GROUP3OPTIONS, &options)) {
    strips.group3Options = options;
  }
  if (m_compression == COMPRESSION_CCITTFAX4 &&
      TIFFGetField(m_tiff, TIFFTAG_GROUP4OPTIONS, &options)) {
    strips.group4Options = options;
  }
  const std::size_t rowBytes = page.rowBytes();
  if (static_cast<std::uint64_t>(TIFFScanlineSize64(m_tiff)) != rowBytes) {
    fail("rows of an unexpected size");
  }
  page.rows.resize(rowBytes * m_shape.height);
  const std::uint32_t needed = (m_shape.height + strips.rowsPerStrip - 1) / strips.rowsPerStrip;
  if (TIFFNumberOfStrips(m_tiff) < needed) fail("fewer strips than rows need");
  strips.strips.resize(needed);
  for (std::uint32_t strip = 0; strip < needed; ++strip) {
    const std::uint32_t first = strip * strips.rowsPerStrip;
    const std::uint32_t count = std::min(strips.rowsPerStrip, m_shape.height - first);
    const tmsize_t bytes = static_cast<tmsize_t>(count * rowBytes);
    // Decoded first: a strip that does not decode is not copied either.
    if (TIFFReadEncodedStrip(m_tiff, strip, page.rows.data() + first * rowBytes, bytes) != bytes) {
      fail("cannot read a strip");
    }
    const std::uint64_t stored = TIFFGetStrileByteCount(m_tiff, strip);
    std::vector<std::uint8_t>& raw = strips.strips[strip];
    raw.resize(static_cast<std::size_t>(stored));
    if (stored > 0 && TIFFReadRawStrip(m_tiff, strip, raw.data(), static_cast<tmsize_t>(stored)) !=
                          static_cast<tmsize_t>(stored)) {
      fail("cannot read a strip");
    }
  }
  // The page's rows say 1 for black, as a minimum-is-white page stores them.
  if (m_photometric == PHOTOMETRIC_MINISBLACK) {
    for (std::uint8_t& byte : page.rows) byte = static_cast<std::uint8_t>(~byte);
  }
  ClearSpareBits(page);
  page.tiff = std::move(strips);
  return page;
}

}  // namespace imageio
}  // namespace nuv
