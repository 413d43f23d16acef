// The zlib streams of TIFF's deflate strips made and undone through
// libdeflate, a strip a piece on the codec threads: the strips of a page
// are independent, so a page is compressed on as many processors as there
// are.  Each thread keeps one libdeflate compressor and decompressor.
#ifndef NUV_HOST_IMAGEIO_DEFLATESTRIPS_H
#define NUV_HOST_IMAGEIO_DEFLATESTRIPS_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "ImageIO.h"

namespace nuv {
namespace imageio {

// The level that libtiff's deflate gives by default.
constexpr int kTiffDeflateLevel = 6;

// Compresses the page's strips of rowsPerStrip rows each and hands them to
// write in strip order, on the calling thread.  Strips are made a few per
// processor at a time, so that few compressed strips wait in memory.
// Throws ImageError when memory runs out; passes on what write throws.
using StripWriter =
    std::function<void(std::uint32_t strip, const std::uint8_t* bytes, std::size_t size)>;
void DeflateStripsInOrder(const PageView& page, std::uint32_t rowsPerStrip,
                          const StripWriter& write);

// Inflates one zlib stream into exactly `size` bytes at `into`; false when
// the stream is damaged or does not hold exactly that much.
bool InflateStrip(const std::uint8_t* bytes, std::size_t length, std::uint8_t* into,
                  std::size_t size);

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_DEFLATESTRIPS_H
