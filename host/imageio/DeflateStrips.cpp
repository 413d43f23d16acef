/*
 * Compresses a page's strips in waves: the strips of one wave are compressed in parallel into
 * separate buffers, then the calling thread writes them in order before the next wave starts. The
 * compressors, decompressors and packing buffers belong to the thread that uses them, so they need
 * no locks. Inflating handles a single strip and reports failure by its result instead of
 * throwing.
 */
#include "DeflateStrips.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "CodecThreads.h"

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

// Allocated on the thread's first call and freed when the thread ends. The pointer stays owned
// here, so callers must not free it or hand it to another thread.
libdeflate_compressor* ThreadCompressor() {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(kTiffDeflateLevel));
  if (!compressor) throw ImageError("out of memory for compressing strips");
  return compressor.get();
}

// Unlike ThreadCompressor, returns null when memory runs out; InflateStrip turns that into false.
libdeflate_decompressor* ThreadDecompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  return decompressor.get();
}

// One strip compressed, from the page's rows (packed first where the rows
// are padded).
void CompressStrip(const PageView& page, std::uint32_t first, std::uint32_t rows,
                   std::vector<std::uint8_t>& out) {
  const std::size_t rowBytes = page.shape.width * BytesPerPixel(page.shape.format);
  const std::size_t bytes = rowBytes * rows;
  const std::uint8_t* from = page.rows + first * page.stride;
  thread_local std::vector<std::uint8_t> packed;
  // With 100 pixels of 3 bytes and a stride of 304, each row carries 4 padding bytes that must not
  // enter the stream. Unpadded rows are compressed straight from the page.
  if (page.stride != rowBytes) {
    packed.resize(bytes);
    for (std::uint32_t y = 0; y < rows; ++y) {
      std::copy_n(from + y * page.stride, rowBytes, packed.data() + y * rowBytes);
    }
    from = packed.data();
  }
  libdeflate_compressor* compressor = ThreadCompressor();
  // The bound covers the worst case, so even data that does not shrink fits; the buffer is cut to
  // the real size afterwards.
  out.resize(libdeflate_zlib_compress_bound(compressor, bytes));
  const std::size_t size =
      libdeflate_zlib_compress(compressor, from, bytes, out.data(), out.size());
  if (size == 0) throw ImageError("cannot compress a strip");
  out.resize(size);
}

}  // namespace

void DeflateStripsInOrder(const PageView& page, std::uint32_t rowsPerStrip,
                          const StripWriter& write) {
  const std::uint32_t height = page.shape.height;
  // Rounds up, so rowsPerStrip must not be 0. A height of 100 with 16 rows per strip gives 7
  // strips, the last with 100 - 96 = 4 rows.
  const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
  const std::size_t wave = ParallelPieces() * kStripsPerProcessor;
  std::vector<std::vector<std::uint8_t>> compressed;
  for (std::uint32_t first = 0; first < strips;) {
    const std::uint32_t count =
        static_cast<std::uint32_t>(std::min<std::size_t>(wave, strips - first));
    try {
      compressed.resize(count);
      // Each piece writes only its own element of compressed, and first does not change until the
      // wave has ended.
      RunInParallel(count, [&](std::size_t i) {
        const std::uint32_t strip = first + static_cast<std::uint32_t>(i);
        const std::uint32_t top = strip * rowsPerStrip;
        CompressStrip(page, top, std::min(rowsPerStrip, height - top), compressed[i]);
      });
    } catch (const std::bad_alloc&) {
      throw ImageError("out of memory for compressing strips");
    }
    // Outside the try block, so that whatever write throws reaches the caller unchanged.
    for (std::uint32_t i = 0; i < count; ++i) {
      write(first + i, compressed[i].data(), compressed[i].size());
    }
    first += count;
  }
}

bool InflateStrip(const std::uint8_t* bytes, std::size_t length, std::uint8_t* into,
                  std::size_t size) {
  libdeflate_decompressor* decompressor = ThreadDecompressor();
  // With a null pointer for the actual size, libdeflate accepts only a stream that fills exactly
  // size bytes.
  return decompressor != nullptr && libdeflate_zlib_decompress(decompressor, bytes, length, into,
                                                               size, nullptr) == LIBDEFLATE_SUCCESS;
}

}  // namespace imageio
}  // namespace nuv
