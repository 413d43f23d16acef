// Encoding grey and RGB pages as PNG, the image data compressed in bands
// of rows on the codec threads: each band is a raw deflate stream that ends
// in a sync flush and starts from the band before it as its dictionary, so
// that the bands joined make one zlib stream (as pigz makes gzip files)
// nearly as small as one made in one go.  libpng writes one stream on one
// thread, so the file around the data (signature, header, resolution,
// profile, data and end chunks) is written here too.
//
// The row filters and the deflate strategy follow the page, chosen by
// compressing a sample of its rows each way: run-length deflate (far the
// fastest) unless the default strategy is smaller by a margin worth its
// time, which the level sets.  A
// whitened document is mostly runs of white, for which unfiltered rows and
// run-length deflate are both fast and small; photographs need the filters
// (with run-length deflate as small as with the default strategy, at a
// quarter of the time, on the pages measured).
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "CodecThreads.h"
#include "MetadataRules.h"
#include "PngCodec.h"
#include "PngProfileChunk.h"
#include "PngRowFilters.h"
#include "UprightRows.h"

namespace nuv {
namespace imageio {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Rows of about this many bytes make a band: enough for deflate to find
// its matches, many per page.
constexpr std::size_t kBandBytes = 256 * 1024;
// Bands compressed per processor before they are written.
constexpr std::size_t kBandsPerProcessor = 2;
// Deflate's window: what a band's dictionary holds of the bands before.
constexpr std::size_t kWindowBytes = 32 * 1024;

// The sample that chooses the compression: this many runs of rows spread
// over the page.
constexpr std::uint32_t kSampleRuns = 24;
constexpr std::uint32_t kSampleRunRows = 8;
// Filters are tried per row, which costs time; the unfiltered rows win
// unless the filtered ones are this much smaller.
constexpr double kFilterMargin = 0.97;
// The default strategy takes four to seven times as long as run-length
// deflate (measured on whitened and unwhitened A4 pages); it is taken only
// when it is smaller by a margin that the level asks to pay for: a quarter
// at the default level 6 (an unwhitened colour page came 18% smaller at
// 6.5 times the time), any gain at 8 and 9, never at 1 to 3.
double DefaultStrategyMargin(int level) {
  if (level <= 3) return 0;
  if (level >= 8) return 1;
  return 0.75;
}

struct Compression {
  PngFilterMode filters = PngFilterMode::None;
  int strategy = Z_RLE;
  int level = 6;
};

void Put32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

void WriteBytes(FILE* stream, const void* bytes, std::size_t size) {
  if (size != 0 && std::fwrite(bytes, 1, size, stream) != size) {
    throw ImageError("cannot write the file");
  }
}

// One chunk: length, type, data, and the CRC of type and data.
void WriteChunk(FILE* stream, const char* type, const std::uint8_t* data, std::size_t size) {
  std::uint8_t head[8];
  Put32(head, static_cast<std::uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  if (size != 0) crc = crc32_z(crc, data, size);
  std::uint8_t tail[4];
  Put32(tail, static_cast<std::uint32_t>(crc));
  WriteBytes(stream, head, sizeof head);
  WriteBytes(stream, data, size);
  WriteBytes(stream, tail, sizeof tail);
}

// Pixels per metre as they were for a page read from a PNG, and with
// Leptonica's conversion from inches, so that files written here and by
// Leptonica carry the same resolution.  0 for a value that does not fit.
std::uint32_t PixelsPerMetre(double value, ResolutionUnit unit) {
  double perMetre = value;
  if (unit == ResolutionUnit::Inch) {
    perMetre = 39.37 * static_cast<double>(static_cast<float>(value));
  } else if (unit == ResolutionUnit::Centimetre) {
    perMetre = 100 * value;
  }
  perMetre += 0.5;
  if (!(perMetre >= 1 && perMetre < 2147483647.0)) return 0;
  return static_cast<std::uint32_t>(perMetre);
}

// Signature, header, the resolution of the upright page and the colour
// profile as it came.  The page is written upright (PNG's eXIf orientation
// is not one that viewers follow), so no EXIF block goes with it.
void WriteHead(FILE* stream, const PageShape& shape, std::uint32_t width, std::uint32_t height) {
  WriteBytes(stream, kSignature, sizeof kSignature);
  std::uint8_t header[13];
  Put32(header, width);
  Put32(header + 4, height);
  header[8] = 8;                                           // bits per sample
  header[9] = shape.format == PixelFormat::Rgb24 ? 2 : 0;  // colour type
  header[10] = 0;                                          // deflate
  header[11] = 0;                                          // adaptive filtering
  header[12] = 0;                                          // not interlaced
  WriteChunk(stream, "IHDR", header, sizeof header);
  const Resolution resolution = ResolutionToWrite(shape, true);
  if (resolution.known()) {
    const std::uint32_t x = PixelsPerMetre(resolution.x, resolution.unit);
    const std::uint32_t y = PixelsPerMetre(resolution.y, resolution.unit);
    if (x > 0 && y > 0) {
      std::uint8_t physical[9];
      Put32(physical, x);
      Put32(physical + 4, y);
      physical[8] = 1;  // per metre
      WriteChunk(stream, "pHYs", physical, sizeof physical);
    }
  }
  const std::vector<std::uint8_t> profile = IccpChunkOf(shape.metadata.iccProfile);
  if (!profile.empty()) WriteChunk(stream, "iCCP", profile.data(), profile.size());
}

// Filters rows [first, end) of the upright page, handing each filtered row
// (filter byte first) to take.
template <typename Take>
void FilterRows(UprightRows& rows, PngFilterMode mode, std::size_t pixelBytes, std::uint32_t first,
                std::uint32_t end, std::vector<std::uint8_t>& work, const Take& take) {
  const std::size_t rowBytes = rows.width() * pixelBytes;
  work.resize(7 * rowBytes + 1);
  std::uint8_t* kept = work.data();
  std::uint8_t* filtered = kept + rowBytes;
  std::uint8_t* scratch = filtered + rowBytes + 1;
  // The row above: the page's own where rows stay, else a copy.
  const std::uint8_t* previous = nullptr;
  if (first > 0) {
    previous = rows.row(first - 1);
    if (!rows.rowsStay())
      previous = static_cast<const std::uint8_t*>(std::memcpy(kept, previous, rowBytes));
  }
  for (std::uint32_t v = first; v < end; ++v) {
    const std::uint8_t* row = rows.row(v);
    FilterPngRow(mode, row, previous, rowBytes, pixelBytes, filtered, scratch);
    take(filtered, rowBytes + 1);
    previous =
        rows.rowsStay() ? row : static_cast<const std::uint8_t*>(std::memcpy(kept, row, rowBytes));
  }
}

// A raw deflate stream into a growing buffer.  One per thread, kept from
// band to band and page to page: a new zlib state per band would cost its
// allocation and its pages' faults every time.
class Deflater {
 public:
  Deflater() = default;
  ~Deflater() {
    if (m_ready) deflateEnd(&m_stream);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Starts a new stream, into out from its start.
  void start(const Compression& compression, std::vector<std::uint8_t>& out) {
    if (m_ready && m_level == compression.level && m_strategy == compression.strategy) {
      deflateReset(&m_stream);
    } else {
      if (m_ready) deflateEnd(&m_stream);
      m_ready = false;
      m_stream = z_stream{};
      if (deflateInit2(&m_stream, compression.level, Z_DEFLATED, -15, 8, compression.strategy) !=
          Z_OK) {
        throw ImageError("out of memory for compressing");
      }
      m_ready = true;
      m_level = compression.level;
      m_strategy = compression.strategy;
    }
    m_out = &out;
    m_used = 0;
  }

  void setDictionary(const std::uint8_t* bytes, std::size_t size) {
    if (size != 0) deflateSetDictionary(&m_stream, bytes, static_cast<uInt>(size));
  }

  void add(const std::uint8_t* bytes, std::size_t size, int flush) {
    std::vector<std::uint8_t>& out = *m_out;
    m_stream.next_in = const_cast<Bytef*>(bytes);
    m_stream.avail_in = static_cast<uInt>(size);
    for (;;) {
      if (out.size() - m_used < 64 * 1024) {
        out.resize(std::max<std::size_t>(out.size() * 2, 256 * 1024));
      }
      m_stream.next_out = out.data() + m_used;
      m_stream.avail_out = static_cast<uInt>(out.size() - m_used);
      const int status = deflate(&m_stream, flush);
      m_used = out.size() - m_stream.avail_out;
      if (status == Z_STREAM_ERROR) throw ImageError("cannot compress the rows");
      const bool drained = m_stream.avail_in == 0 && m_stream.avail_out != 0;
      if (flush == Z_FINISH ? status == Z_STREAM_END : drained) break;
    }
  }

  std::size_t used() const { return m_used; }

 private:
  z_stream m_stream{};
  bool m_ready = false;
  int m_level = 0;
  int m_strategy = 0;
  std::vector<std::uint8_t>* m_out = nullptr;
  std::size_t m_used = 0;
};

Deflater& ThreadDeflater() {
  thread_local Deflater deflater;
  return deflater;
}

// Compressed size of the sample rows under one way of compressing.
std::size_t SampleSize(const PageView& page, const Compression& compression) {
  UprightRows rows(page);
  const std::size_t pixelBytes = BytesPerPixel(page.shape.format);
  Deflater& deflater = ThreadDeflater();
  thread_local std::vector<std::uint8_t> out;
  thread_local std::vector<std::uint8_t> work;
  deflater.start(compression, out);
  const std::uint32_t height = rows.height();
  const std::uint32_t step = std::max(kSampleRunRows, height / kSampleRuns);
  for (std::uint32_t first = 0; first < height; first += step) {
    const std::uint32_t end = std::min(height, first + kSampleRunRows);
    FilterRows(rows, compression.filters, pixelBytes, first, end, work,
               [&](const std::uint8_t* bytes, std::size_t size) {
                 deflater.add(bytes, size, Z_NO_FLUSH);
               });
  }
  deflater.add(nullptr, 0, Z_FINISH);
  return deflater.used();
}

Compression ChooseCompression(const PageView& page, int level) {
  Compression unfiltered;
  unfiltered.level = level;
  if (level == 0) {
    unfiltered.strategy = Z_DEFAULT_STRATEGY;
    return unfiltered;
  }
  Compression filtered = unfiltered;
  filtered.filters = PngFilterMode::Adaptive;
  Compression thorough = filtered;
  thorough.strategy = Z_DEFAULT_STRATEGY;
  const double unfilteredSize = static_cast<double>(SampleSize(page, unfiltered));
  const double filteredSize = static_cast<double>(SampleSize(page, filtered));
  const Compression& runs = filteredSize < kFilterMargin * unfilteredSize ? filtered : unfiltered;
  const double runsSize = std::min(unfilteredSize, filteredSize);
  if (DefaultStrategyMargin(level) == 0) return runs;
  const double thoroughSize = static_cast<double>(SampleSize(page, thorough));
  return thoroughSize < DefaultStrategyMargin(level) * runsSize ? thorough : runs;
}

// One band of rows compressed: a raw deflate stream that the next band's
// continues (it ends in a sync flush; the last ends the stream), with the
// Adler-32 of its filtered rows.
struct Band {
  std::vector<std::uint8_t> bytes;
  std::size_t size = 0;
  uLong adler = 1;
  std::size_t length = 0;  // filtered bytes
};

void CompressBand(const PageView& page, const Compression& compression, std::uint32_t first,
                  std::uint32_t end, bool last, Band& band) {
  UprightRows rows(page);
  const std::size_t pixelBytes = BytesPerPixel(page.shape.format);
  const std::size_t filteredRow = rows.width() * pixelBytes + 1;
  Deflater& deflater = ThreadDeflater();
  deflater.start(compression, band.bytes);
  thread_local std::vector<std::uint8_t> work;
  if (first > 0) {
    // The band before's last filtered rows, as the decoder has them.
    const std::uint32_t back =
        static_cast<std::uint32_t>(std::min<std::size_t>(first, kWindowBytes / filteredRow + 1));
    thread_local std::vector<std::uint8_t> dictionary;
    dictionary.clear();
    FilterRows(rows, compression.filters, pixelBytes, first - back, first, work,
               [&](const std::uint8_t* bytes, std::size_t size) {
                 dictionary.insert(dictionary.end(), bytes, bytes + size);
               });
    const std::size_t keep = std::min(dictionary.size(), kWindowBytes);
    deflater.setDictionary(dictionary.data() + dictionary.size() - keep, keep);
  }
  band.adler = adler32(0, nullptr, 0);
  band.length = 0;
  FilterRows(rows, compression.filters, pixelBytes, first, end, work,
             [&](const std::uint8_t* bytes, std::size_t size) {
               band.adler = adler32_z(band.adler, bytes, size);
               band.length += size;
               deflater.add(bytes, size, Z_NO_FLUSH);
             });
  deflater.add(nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH);
  band.size = deflater.used();
}

std::uint8_t LevelFlags(int level) {
  if (level <= 1) return 0;
  if (level <= 5) return 1;
  if (level == 6) return 2;
  return 3;
}

void WriteImageData(FILE* stream, const PageView& page, const Compression& compression,
                    std::uint32_t width, std::uint32_t height) {
  const std::size_t filteredRow = width * BytesPerPixel(page.shape.format) + 1;
  std::uint32_t bandRows =
      static_cast<std::uint32_t>(std::max<std::size_t>(1, kBandBytes / filteredRow));
  // Upright rows of a page turned a quarter are made in runs of 32; a band
  // of whole runs makes each run once.
  if (SwapsAxes(page.shape.metadata.orientation)) bandRows = (bandRows + 31) / 32 * 32;
  const std::uint32_t bands = (height + bandRows - 1) / bandRows;
  // The zlib header: deflate with a 32 KiB window, the level's flags, and
  // the check bits that make it a multiple of 31.
  std::uint8_t header[2] = {0x78, static_cast<std::uint8_t>(LevelFlags(compression.level) << 6)};
  header[1] = static_cast<std::uint8_t>(header[1] + 31 - (header[0] * 256 + header[1]) % 31);
  WriteChunk(stream, "IDAT", header, sizeof header);
  uLong adler = adler32(0, nullptr, 0);
  const std::size_t wave = ParallelPieces() * kBandsPerProcessor;
  std::vector<Band> done;
  for (std::uint32_t first = 0; first < bands;) {
    const std::uint32_t count =
        static_cast<std::uint32_t>(std::min<std::size_t>(wave, bands - first));
    done.resize(count);
    RunInParallel(count, [&](std::size_t i) {
      const std::uint32_t band = first + static_cast<std::uint32_t>(i);
      const std::uint32_t top = band * bandRows;
      CompressBand(page, compression, top, std::min(height, top + bandRows), band + 1 == bands,
                   done[i]);
    });
    for (Band& band : done) {
      WriteChunk(stream, "IDAT", band.bytes.data(), band.size);
      adler = adler32_combine64(adler, band.adler, static_cast<z_off64_t>(band.length));
    }
    first += count;
  }
  std::uint8_t trailer[4];
  Put32(trailer, static_cast<std::uint32_t>(adler));
  WriteChunk(stream, "IDAT", trailer, sizeof trailer);
}

}  // namespace

void EncodePng(FILE* stream, const PageView& page, int level) {
  const bool swapped = SwapsAxes(page.shape.metadata.orientation);
  const std::uint32_t width = swapped ? page.shape.height : page.shape.width;
  const std::uint32_t height = swapped ? page.shape.width : page.shape.height;
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) throw ImageError("page too large for PNG");
  try {
    const Compression compression = ChooseCompression(page, level);
    WriteHead(stream, page.shape, width, height);
    WriteImageData(stream, page, compression, width, height);
    WriteChunk(stream, "IEND", nullptr, 0);
  } catch (const std::bad_alloc&) {
    throw ImageError("out of memory for encoding the page");
  }
}

}  // namespace imageio
}  // namespace nuv
