// PNG's iCCP chunk read and written by hand (name, compression method and
// the zlib stream of the profile), so that a profile that libpng finds fault
// with (a rendering intent stored in the wrong byte order, as some scanners
// and editors write it) is kept as it was instead of being dropped.
#ifndef NUV_HOST_IMAGEIO_PNGPROFILECHUNK_H
#define NUV_HOST_IMAGEIO_PNGPROFILECHUNK_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nuv {
namespace imageio {

// The profile in an iCCP chunk's data; empty when the chunk is damaged.
std::vector<std::uint8_t> ProfileFromIccpChunk(const std::uint8_t* data, std::size_t size);

// The data of an iCCP chunk holding profile; empty when it cannot be made.
std::vector<std::uint8_t> IccpChunkOf(const std::vector<std::uint8_t>& profile);

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_PNGPROFILECHUNK_H
