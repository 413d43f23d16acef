/*
 * Compresses a page's strips in waves on the codec threads and hands them to the writer in strip
 * order, and inflates single zlib streams for readers. CompressStripsInOrder drives a wave: it
 * waits for the rows, runs CompressStrip for each strip in parallel, then calls write on its own
 * thread before the next wave starts. CompressStrip gathers the rows into one block where they do
 * not already lie so, and passes them to Lzw or Deflate. The libdeflate objects and the packing
 * buffer are thread_local and each strip has its own output vector, so the strips of a wave need
 * no lock.
 */
#include "StripCodec.h"

#include <libdeflate.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "CodecThreads.h"
#include "TiffCodec.h"

namespace nuv {
namespace imageio {
namespace {

// Strips compressed per processor before they are written.
constexpr std::size_t kStripsPerProcessor = 2;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* decompressor) const {
    libdeflate_free_decompressor(decompressor);
  }
};

// Made on a thread's first call and freed when that thread ends. A libdeflate compressor must not
// be used by two threads at once, so the pointer must stay on the calling thread.
libdeflate_compressor* ThreadCompressor() {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(kTiffDeflateLevel));
  if (!compressor) throw ImageError("out of memory for compressing strips");
  return compressor.get();
}

// Null when the allocation failed, where ThreadCompressor throws: InflateStrip turns it into a
// plain false.
libdeflate_decompressor* ThreadDecompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  return decompressor.get();
}

void Deflate(const std::uint8_t* from, std::size_t bytes, std::vector<std::uint8_t>& out) {
  libdeflate_compressor* compressor = ThreadCompressor();
  // Sized for the worst case, so that the compressed strip fits whatever the rows hold, then cut
  // down to the real size below.
  out.resize(libdeflate_zlib_compress_bound(compressor, bytes));
  const std::size_t size =
      libdeflate_zlib_compress(compressor, from, bytes, out.data(), out.size());
  if (size == 0) throw ImageError("cannot compress a strip");
  out.resize(size);
}

// The strip as libtiff's LZW encoder makes it: written as the one strip of
// a TIFF in memory, and taken from where libtiff put it.
void Lzw(const PageView& page, std::uint32_t rows, const std::uint8_t* from, std::size_t bytes,
         std::vector<std::uint8_t>& out) {
  // open_memstream allocates the buffer and may move it as it grows. The pointer and size are only
  // good after a flush or close, and the buffer is freed with free once the stream is closed.
  char* buffer = nullptr;
  std::size_t size = 0;
  FILE* memory = open_memstream(&buffer, &size);
  if (memory == nullptr) throw ImageError("out of memory for compressing strips");
  TiffFailure failure;
  TIFF* tiff = OpenTiffStream(memory, "strip", "wm", failure);
  bool written = false;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  if (tiff != nullptr) {
    const bool rgb = page.shape.format == PixelFormat::Rgb24;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.shape.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, rgb ? 3 : 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // As many rows per strip as the image has, so that strip 0 is the whole image.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows);
    // LZW without a predictor only reads the rows that libtiff takes as
    // writable.
    written = TIFFWriteEncodedStrip(tiff, 0, const_cast<std::uint8_t*>(from),
                                    static_cast<tmsize_t>(bytes)) == static_cast<tmsize_t>(bytes) &&
              TIFFFlushData(tiff) != 0;
    // Asked for before TIFFCleanup, which frees the handle and its strip tables.
    offset = TIFFGetStrileOffset(tiff, 0);
    length = TIFFGetStrileByteCount(tiff, 0);
    // Freed without writing a directory, which nobody reads.
    TIFFCleanup(tiff);
  }
  // Brings buffer and size up to date before the bytes are copied out.
  const bool flushed = std::fflush(memory) == 0;
  if (written && flushed && offset + length <= size) {
    // The stream and its buffer have no owning object, so both are released by hand when the copy
    // runs out of memory.
    try {
      out.assign(buffer + offset, buffer + offset + length);
    } catch (...) {
      std::fclose(memory);
      std::free(buffer);
      throw;
    }
  }
  std::fclose(memory);
  std::free(buffer);
  if (!written || !flushed || offset + length > size) {
    throw ImageError(failure.text[0] != '\0' ? failure.text : "cannot compress a strip");
  }
}

// One strip compressed, from the page's rows (packed first where the rows
// are padded).
void CompressStrip(const PageView& page, TiffCompression compression, std::uint32_t first,
                   std::uint32_t rows, std::vector<std::uint8_t>& out) {
  const std::size_t rowBytes = page.shape.width * BytesPerPixel(page.shape.format);
  const std::size_t bytes = rowBytes * rows;
  const std::uint8_t* from = page.row(first);
  // Rows in a ring lie together unless the strip wraps round its end.
  const bool together = page.ringRows == 0 || first % page.ringRows + rows <= page.ringRows;
  thread_local std::vector<std::uint8_t> packed;
  if (page.stride != rowBytes || !together) {
    packed.resize(bytes);
    for (std::uint32_t y = 0; y < rows; ++y) {
      std::copy_n(page.row(first + y), rowBytes, packed.data() + y * rowBytes);
    }
    from = packed.data();
  }
  if (compression == TiffCompression::Lzw) {
    Lzw(page, rows, from, bytes, out);
  } else {
    Deflate(from, bytes, out);
  }
}

// Strips compressed at once: a few per processor, or one each when the
// rows come through a ring, which then holds fewer.
std::size_t StripsPerWave(bool ring) {
  return ParallelPieces() * (ring ? 1 : kStripsPerProcessor);
}

}  // namespace

// Multiplied in 64 bits, then capped at the height: with 8 parallel pieces and 16 rows per strip
// it is 128 rows, or 100 for a page of 100 rows.
std::uint32_t StripRowsInFlight(const PageShape& shape, std::uint32_t rowsPerStrip) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{rowsPerStrip} * StripsPerWave(true), shape.height));
}

void CompressStripsInOrder(const PageView& page, std::uint32_t rowsPerStrip,
                           TiffCompression compression, const StripWriter& write) {
  const std::uint32_t height = page.shape.height;
  // Rounded up: 100 rows in strips of 16 give 115 / 16 = 7 strips, the last of 100 - 96 = 4 rows.
  // A page without rows gives no strips and write is not called. rowsPerStrip must not be 0.
  const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
  const std::size_t wave = StripsPerWave(page.ringRows != 0);
  std::vector<std::vector<std::uint8_t>> compressed;
  for (std::uint32_t first = 0; first < strips;) {
    const std::uint32_t count =
        static_cast<std::uint32_t>(std::min<std::size_t>(wave, strips - first));
    if (page.awaitRows) {
      // Passes the row after the wave's last and the wave's first row. For 100 rows, strips of 16
      // and a wave of strips 4 to 6, these are min(100, 112) = 100 and 64.
      page.awaitRows(std::min(height, (first + count) * rowsPerStrip), first * rowsPerStrip);
    }
    try {
      // Resized before the threads start, since each of them then fills only its own element.
      compressed.resize(count);
      RunInParallel(count, [&](std::size_t i) {
        const std::uint32_t strip = first + static_cast<std::uint32_t>(i);
        const std::uint32_t top = strip * rowsPerStrip;
        CompressStrip(page, compression, top, std::min(rowsPerStrip, height - top), compressed[i]);
      });
    } catch (const std::bad_alloc&) {
      throw ImageError("out of memory for compressing strips");
    }
    // Outside the try block, so that what write throws, even bad_alloc, reaches the caller
    // unchanged.
    for (std::uint32_t i = 0; i < count; ++i) {
      write(first + i, compressed[i].data(), compressed[i].size());
    }
    first += count;
  }
}

// With a null pointer for the actual size, libdeflate reports success only when the stream fills
// exactly `size` bytes; a shorter result is a failure too.
bool InflateStrip(const std::uint8_t* bytes, std::size_t length, std::uint8_t* into,
                  std::size_t size) {
  libdeflate_decompressor* decompressor = ThreadDecompressor();
  return decompressor != nullptr && libdeflate_zlib_decompress(decompressor, bytes, length, into,
                                                               size, nullptr) == LIBDEFLATE_SUCCESS;
}

}  // namespace imageio
}  // namespace nuv
