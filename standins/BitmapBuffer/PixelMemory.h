// Zero-filled pixel blocks of host bitmaps.
#ifndef NUV_STANDINS_PIXELMEMORY_H
#define NUV_STANDINS_PIXELMEMORY_H

#include <cstddef>

namespace nuv {
namespace standins {

// A zero-filled block of `bytes` bytes (at least one), or null when there is
// no memory.  Release it with FreePixels and the same size.
unsigned char* AllocateZeroedPixels(std::size_t bytes);
void FreePixels(unsigned char* pixels, std::size_t bytes);

}  // namespace standins
}  // namespace nuv

#endif  // NUV_STANDINS_PIXELMEMORY_H
