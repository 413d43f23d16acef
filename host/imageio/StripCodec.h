// TIFF strips compressed and inflated a strip a piece on the codec
// threads: the strips of a page are independent, so a page is compressed on
// as many processors as there are.  Deflate strips (zlib streams) go
// through libdeflate, of which each thread keeps a compressor and a
// decompressor; LZW strips through libtiff's own encoder, a strip written
// into a TIFF in memory of its own.
#ifndef NUV_HOST_IMAGEIO_STRIPCODEC_H
#define NUV_HOST_IMAGEIO_STRIPCODEC_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "ImageIO.h"

namespace nuv {
namespace imageio {

// The level that libtiff's deflate gives by default.
constexpr int kTiffDeflateLevel = 6;

// Compresses the page's strips of rowsPerStrip rows each as `compression`
// says (without a predictor) and hands them to write in strip order, on
// the calling thread.  Strips are made a few per
// processor at a time, so that few compressed strips wait in memory.
// Throws ImageError when memory runs out; passes on what write throws.
using StripWriter =
    std::function<void(std::uint32_t strip, const std::uint8_t* bytes, std::size_t size)>;
void CompressStripsInOrder(const PageView& page, std::uint32_t rowsPerStrip,
                           TiffCompression compression, const StripWriter& write);

// The rows that CompressStripsInOrder works on at once when the page's
// rows come through a ring.
std::uint32_t StripRowsInFlight(const PageShape& shape, std::uint32_t rowsPerStrip);

// Inflates one zlib stream into exactly `size` bytes at `into`; false when
// the stream is damaged or does not hold exactly that much.
bool InflateStrip(const std::uint8_t* bytes, std::size_t length, std::uint8_t* into,
                  std::size_t size);

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_STRIPCODEC_H
