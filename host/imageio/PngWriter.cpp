// Encoding grey and RGB pages as PNG, the image data compressed in bands
// of rows on the codec threads: each band is a raw deflate stream that ends
// in a sync flush and starts from the band before it as its dictionary, so
// that the bands joined make one zlib stream (as pigz makes gzip files)
// nearly as small as one made in one go.  libpng writes one stream on one
// thread, so the file around the data (signature, header, resolution,
// profile, data and end chunks) is written here too.
//
// The row filters and the deflate strategy follow the page, chosen for
// each segment of a few bands by compressing a sample of the segment's rows
// each way: run-length deflate (far the fastest) unless the default
// strategy is smaller by a margin worth its time, which the level sets.  A
// whitened document is mostly runs of white, for which unfiltered rows and
// run-length deflate are both fast and small; photographs need the filters
// (with run-length deflate as small as with the default strategy, at a
// quarter of the time, on the pages measured).  A segment's choice needs
// its own rows only, so that a page whose rows are still coming (through a
// ring) is written as the rows come, into the same bytes as a page in
// memory; the next segment's sample is compressed beside the bands before
// it, so that choosing never holds the threads up.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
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
// Bands compressed per processor before they are written: two balance the
// threads' loads.  When the rows come through a ring, a wave holds no more
// bands than the ring holds anyway for two segments (the next one's sample
// is looked at beside the bands), so that many processors do not make the
// ring longer: the reader keeps them waiting anyway.
constexpr std::size_t kBandsPerProcessor = 2;
// A band's compressed bytes start in this much room, doubled as needed.
constexpr std::size_t kBandRoomBytes = 64 * 1024;
constexpr std::size_t kLeastRoomBytes = 16 * 1024;
// Deflate's window: what a band's dictionary holds of the bands before.
constexpr std::size_t kWindowBytes = 32 * 1024;

// Bands that share one choice of filters and strategy, and the sample of
// a segment's rows that makes the choice: runs of a few rows, one for
// every so many rows of the segment (about a thirtieth of them in all),
// and at least so many runs over the page.
constexpr std::uint32_t kSegmentBands = 8;
constexpr std::uint32_t kSampleRunRows = 4;
constexpr std::uint32_t kRowsPerSampleRun = 128;
constexpr std::uint32_t kPageSampleRuns = 24;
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
    if (m_ready && m_level == compression.level) {
      deflateReset(&m_stream);
      // Before any input, a new strategy is taken as it is.
      if (m_strategy != compression.strategy) {
        if (deflateParams(&m_stream, compression.level, compression.strategy) != Z_OK) {
          throw ImageError("cannot compress the rows");
        }
        m_strategy = compression.strategy;
      }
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
      if (out.size() - m_used < kLeastRoomBytes) {
        out.resize(std::max<std::size_t>(out.size() * 2, kBandRoomBytes));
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

// Bands compressed at once.
std::size_t BandsPerWave(bool ring) {
  const std::size_t bands = ParallelPieces() * kBandsPerProcessor;
  return ring ? std::min<std::size_t>(bands, 2 * kSegmentBands) : bands;
}

// Where the bands and segments of a page lie.
struct BandLayout {
  // ring: the rows come through a ring, which wants short waves.
  BandLayout(const PageShape& shape, std::uint32_t uprightWidth, std::uint32_t uprightHeight,
             bool ring)
      : height(uprightHeight),
        filteredRow(uprightWidth * BytesPerPixel(shape.format) + 1),
        wave(BandsPerWave(ring)) {
    bandRows = static_cast<std::uint32_t>(std::max<std::size_t>(1, kBandBytes / filteredRow));
    // Upright rows of a page turned a quarter are made in runs of 32; a
    // band of whole runs makes each run once.
    if (SwapsAxes(shape.metadata.orientation)) bandRows = (bandRows + 31) / 32 * 32;
    bands = (height + bandRows - 1) / bandRows;
    segments = (bands + kSegmentBands - 1) / kSegmentBands;
    // The rows before a band that its dictionary holds.
    back = static_cast<std::uint32_t>(kWindowBytes / filteredRow + 1);
    const std::uint64_t waveRows = std::uint64_t{bandRows} * wave;
    const std::uint64_t twoSegments = std::uint64_t{2} * kSegmentBands * bandRows;
    window = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(height, back + 1 + std::max(waveRows, twoSegments)));
  }

  std::uint32_t top(std::uint32_t band) const { return band * bandRows; }
  std::uint32_t end(std::uint32_t band) const { return std::min(height, top(band) + bandRows); }
  std::uint32_t segmentOf(std::uint32_t band) const { return band / kSegmentBands; }
  std::uint32_t segmentTop(std::uint32_t segment) const { return top(segment * kSegmentBands); }
  std::uint32_t segmentEnd(std::uint32_t segment) const {
    return end(std::min(bands, (segment + 1) * kSegmentBands) - 1);
  }
  // The first row a band needs: its dictionary's, and the row above them
  // for the filters.
  std::uint32_t firstNeeded(std::uint32_t band) const {
    return top(band) > back ? top(band) - back - 1 : 0;
  }

  std::uint32_t height;
  std::size_t filteredRow;
  std::size_t wave;  // bands compressed at once
  std::uint32_t bandRows = 1;
  std::uint32_t bands = 0;
  std::uint32_t segments = 0;
  std::uint32_t back = 0;
  // The rows that a wave works on at most, from the first its bands need:
  // its bands, or a segment's bands and the next segment's sample.
  std::uint32_t window = 0;
};

// The runs of rows that sample a segment: spread evenly over it.
struct SampleRuns {
  SampleRuns(const BandLayout& layout, std::uint32_t segment)
      : top(layout.segmentTop(segment)), rows(layout.segmentEnd(segment) - top) {
    // A page of few segments has them sampled more densely, up to whole.
    const std::uint32_t fewSegments = (kPageSampleRuns + layout.segments - 1) / layout.segments;
    count = std::max({1U, rows / kRowsPerSampleRun, std::min(fewSegments, rows / kSampleRunRows)});
  }

  std::uint32_t first(std::uint32_t run) const {
    const std::uint32_t middle =
        static_cast<std::uint32_t>((std::uint64_t{2} * run + 1) * rows / (2 * count));
    const std::uint32_t start = middle > kSampleRunRows / 2 ? middle - kSampleRunRows / 2 : 0;
    return top + std::min(start, rows > kSampleRunRows ? rows - kSampleRunRows : 0);
  }
  std::uint32_t end(std::uint32_t run) const {
    return std::min(top + rows, first(run) + kSampleRunRows);
  }
  // The rows the sample needs, past its last.
  std::uint32_t needed() const { return end(count - 1); }
  std::size_t bytes(const BandLayout& layout) const {
    std::size_t rowsTaken = 0;
    for (std::uint32_t run = 0; run < count; ++run) rowsTaken += end(run) - first(run);
    return rowsTaken * layout.filteredRow;
  }

  std::uint32_t top;
  std::uint32_t rows;
  std::uint32_t count = 1;
};

// Compressed size of a segment's sample rows under one way of compressing.
std::size_t SampleSize(const PageView& page, const SampleRuns& sample,
                       const Compression& compression) {
  UprightRows rows(page);
  const std::size_t pixelBytes = BytesPerPixel(page.shape.format);
  Deflater& deflater = ThreadDeflater();
  thread_local std::vector<std::uint8_t> out;
  thread_local std::vector<std::uint8_t> work;
  deflater.start(compression, out);
  for (std::uint32_t run = 0; run < sample.count; ++run) {
    FilterRows(rows, compression.filters, pixelBytes, sample.first(run), sample.end(run), work,
               [&](const std::uint8_t* bytes, std::size_t size) {
                 deflater.add(bytes, size, Z_NO_FLUSH);
               });
  }
  deflater.add(nullptr, 0, Z_FINISH);
  return deflater.used();
}

// The ways of compressing that a sample is tried with at a level: none at
// level 0 (stored as the default strategy does it), run-length deflate of
// unfiltered and filtered rows, and the default strategy of filtered rows
// at the levels where it may pay.
struct Trials {
  explicit Trials(int level) {
    unfiltered.level = level;
    filtered = unfiltered;
    filtered.filters = PngFilterMode::Adaptive;
    thorough = filtered;
    thorough.strategy = Z_DEFAULT_STRATEGY;
    count = level == 0 ? 0 : DefaultStrategyMargin(level) == 0 ? 2 : 3;
    m_thorough = DefaultStrategyMargin(level) >= 1;
  }

  const Compression& way(std::size_t trial) const {
    return trial == 0 ? unfiltered : trial == 1 ? filtered : thorough;
  }

  // The choice for the next segment from the sizes of its trials, weighed
  // with those of the segments before, each counting half as much as the
  // one after it: a sample of a few rows that falls on a margin does not
  // undo what the page's text showed, while a photograph a segment or two
  // tall still has its way.  Segments are chosen for in order.
  // sampleBytes: the filtered bytes that the sample holds.
  Compression choose(const std::size_t* sizes, std::size_t sampleBytes) {
    if (count == 0) {
      Compression stored = unfiltered;
      stored.strategy = Z_DEFAULT_STRATEGY;
      return stored;
    }
    for (std::size_t trial = 0; trial < count; ++trial) {
      m_weighed[trial] = m_weighed[trial] / 2 + static_cast<double>(sizes[trial]);
    }
    m_weighedBytes = m_weighedBytes / 2 + static_cast<double>(sampleBytes);
    // A gain of a thousandth of the sample is none: rows of white paper
    // come a few bytes apart whichever way, and say nothing of the rows
    // after them.
    const double slack = m_weighedBytes / 1000;
    const auto smaller = [slack](double size, double margin, double than) {
      return size < margin * than - slack;
    };
    // The filters change only for a gain worth their time either way.
    const double unfilteredSize = m_weighed[0];
    const double filteredSize = m_weighed[1];
    m_filtering = m_filtering ? !smaller(unfilteredSize, kFilterMargin, filteredSize)
                              : smaller(filteredSize, kFilterMargin, unfilteredSize);
    const Compression& runs = m_filtering ? filtered : unfiltered;
    if (count == 2) return runs;
    // The default strategy likewise: taken for the gain the level asks to
    // pay for, left only where run-length deflate is as much smaller.
    const double runsSize = m_filtering ? filteredSize : unfilteredSize;
    const double margin = DefaultStrategyMargin(unfiltered.level);
    m_thorough = m_thorough ? !smaller(runsSize, margin, m_weighed[2])
                            : smaller(m_weighed[2], margin, runsSize);
    return m_thorough ? thorough : runs;
  }

  Compression unfiltered;
  Compression filtered;
  Compression thorough;
  std::size_t count = 0;

 private:
  double m_weighed[3] = {};
  double m_weighedBytes = 0;
  // Filtered until a sample shows otherwise: the rows of a page's margin
  // compress the same either way, and its text rows are smaller filtered.
  bool m_filtering = true;
  // Run-length deflate until a sample shows the default strategy worth it,
  // except at the levels that take any gain.
  bool m_thorough = false;
};

// One band of rows compressed: a raw deflate stream that the next band's
// continues (it ends in a sync flush; the last ends the stream), with the
// Adler-32 of its filtered rows.
struct Band {
  std::vector<std::uint8_t> bytes;
  std::size_t size = 0;
  uLong adler = 1;
  std::size_t length = 0;  // filtered bytes
};

// band: the band's number; dictionaryFilters: how the rows before it were
// filtered (as the decoder has them).
void CompressBand(const PageView& page, const BandLayout& layout, std::uint32_t band,
                  const Compression& compression, PngFilterMode dictionaryFilters, Band& out) {
  UprightRows rows(page);
  const std::size_t pixelBytes = BytesPerPixel(page.shape.format);
  const std::uint32_t first = layout.top(band);
  const bool last = band + 1 == layout.bands;
  Deflater& deflater = ThreadDeflater();
  deflater.start(compression, out.bytes);
  thread_local std::vector<std::uint8_t> work;
  if (first > 0) {
    // The band before's last filtered rows, as the decoder has them.
    const std::uint32_t back = std::min(first, layout.back);
    thread_local std::vector<std::uint8_t> dictionary;
    dictionary.clear();
    FilterRows(rows, dictionaryFilters, pixelBytes, first - back, first, work,
               [&](const std::uint8_t* bytes, std::size_t size) {
                 dictionary.insert(dictionary.end(), bytes, bytes + size);
               });
    const std::size_t keep = std::min(dictionary.size(), kWindowBytes);
    deflater.setDictionary(dictionary.data() + dictionary.size() - keep, keep);
  }
  out.adler = adler32(0, nullptr, 0);
  out.length = 0;
  FilterRows(rows, compression.filters, pixelBytes, first, layout.end(band), work,
             [&](const std::uint8_t* bytes, std::size_t size) {
               out.adler = adler32_z(out.adler, bytes, size);
               out.length += size;
               deflater.add(bytes, size, Z_NO_FLUSH);
             });
  deflater.add(nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH);
  out.size = deflater.used();
}

std::uint8_t LevelFlags(int level) {
  if (level <= 1) return 0;
  if (level <= 5) return 1;
  if (level == 6) return 2;
  return 3;
}

// The rows of a page still coming: awaited as the waves need them.
class RowsAwaited {
 public:
  // A page turned upright needs every stored row for its first (and
  // counts its rows upright).
  explicit RowsAwaited(const PageView& page) : m_page(page) {
    if (!page.awaitRows) return;
    if (page.shape.metadata.orientation != Orientation::TopLeft) {
      page.awaitRows(page.shape.height, 0);
      return;
    }
    m_available = 0;
  }

  void need(std::uint32_t rows, std::uint32_t keepFrom) {
    if (rows > m_available) m_available = m_page.awaitRows(rows, keepFrom);
  }

 private:
  const PageView& m_page;
  std::uint32_t m_available = UINT32_MAX;
};

void WriteImageData(FILE* stream, const PageView& page, int level, std::uint32_t width,
                    std::uint32_t height) {
  const BandLayout layout(page.shape, width, height, page.ringRows != 0);
  Trials trials(level);
  // The zlib header: deflate with a 32 KiB window, the level's flags, and
  // the check bits that make it a multiple of 31.
  std::uint8_t header[2] = {0x78, static_cast<std::uint8_t>(LevelFlags(level) << 6)};
  header[1] = static_cast<std::uint8_t>(header[1] + 31 - (header[0] * 256 + header[1]) % 31);
  WriteChunk(stream, "IDAT", header, sizeof header);
  uLong adler = adler32(0, nullptr, 0);
  RowsAwaited awaited(page);
  // The choices of the segments so far, made in order.
  std::vector<Compression> chosen;
  std::size_t sizes[3] = {};
  const auto trialPieces = [&](std::uint32_t segment, std::size_t trial) {
    sizes[trial] = SampleSize(page, SampleRuns(layout, segment), trials.way(trial));
  };
  const std::size_t wave = layout.wave;
  std::vector<Band> done;
  for (std::uint32_t first = 0; first < layout.bands;) {
    const std::uint32_t keepFrom = layout.firstNeeded(first);
    if (chosen.size() == layout.segmentOf(first)) {
      // The first segment: nothing to compress beside its sample.
      const std::uint32_t segment = layout.segmentOf(first);
      awaited.need(SampleRuns(layout, segment).needed(), keepFrom);
      RunInParallel(trials.count, [&](std::size_t trial) { trialPieces(segment, trial); });
      chosen.push_back(trials.choose(sizes, SampleRuns(layout, segment).bytes(layout)));
    }
    std::uint32_t end = first;
    while (end < layout.bands && end - first < wave && layout.segmentOf(end) < chosen.size()) {
      ++end;
    }
    // The next segment's sample beside the bands, unless it lies too far
    // ahead of them for the rows that a ring holds.
    const std::uint32_t next = static_cast<std::uint32_t>(chosen.size());
    const bool choosing =
        next < layout.segments && SampleRuns(layout, next).needed() <= keepFrom + layout.window;
    std::uint32_t needed = layout.end(end - 1);
    if (choosing) needed = std::max(needed, SampleRuns(layout, next).needed());
    awaited.need(needed, keepFrom);
    const std::uint32_t count = end - first;
    done.resize(count);
    RunInParallel(count + (choosing ? trials.count : 0), [&](std::size_t i) {
      if (i >= count) {
        trialPieces(next, i - count);
        return;
      }
      const std::uint32_t band = first + static_cast<std::uint32_t>(i);
      const Compression& compression = chosen[layout.segmentOf(band)];
      const PngFilterMode dictionaryFilters =
          band > 0 ? chosen[layout.segmentOf(band - 1)].filters : compression.filters;
      CompressBand(page, layout, band, compression, dictionaryFilters, done[i]);
    });
    if (choosing) chosen.push_back(trials.choose(sizes, SampleRuns(layout, next).bytes(layout)));
    for (Band& band : done) {
      WriteChunk(stream, "IDAT", band.bytes.data(), band.size);
      adler = adler32_combine64(adler, band.adler, static_cast<z_off64_t>(band.length));
    }
    first = end;
  }
  std::uint8_t trailer[4];
  Put32(trailer, static_cast<std::uint32_t>(adler));
  WriteChunk(stream, "IDAT", trailer, sizeof trailer);
}

}  // namespace

std::uint32_t PngRowsInFlight(const PageShape& shape) {
  return BandLayout(shape, shape.width, shape.height, true).window;
}

void EncodePng(FILE* stream, const PageView& page, int level) {
  const bool swapped = SwapsAxes(page.shape.metadata.orientation);
  const std::uint32_t width = swapped ? page.shape.height : page.shape.width;
  const std::uint32_t height = swapped ? page.shape.width : page.shape.height;
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) throw ImageError("page too large for PNG");
  try {
    WriteHead(stream, page.shape, width, height);
    WriteImageData(stream, page, level, width, height);
    WriteChunk(stream, "IEND", nullptr, 0);
  } catch (const std::bad_alloc&) {
    throw ImageError("out of memory for encoding the page");
  }
}

}  // namespace imageio
}  // namespace nuv
