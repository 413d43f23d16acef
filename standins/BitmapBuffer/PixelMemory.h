// Pixel blocks of host bitmaps, and the cache of large ones that lets a
// batch of same-sized pages write into memory the previous page already
// faulted in.
#ifndef NUV_STANDINS_PIXELMEMORY_H
#define NUV_STANDINS_PIXELMEMORY_H

#include <cstddef>

namespace nuv {
namespace standins {

// From here on a block is a mapping of its own rather than heap memory, and
// goes to the cache when it is released.
constexpr std::size_t kMappedFrom = std::size_t{4} << 20;

// What the cache keeps at most; beyond either bound the blocks released
// longest ago are unmapped.  A block larger than the byte bound is never
// kept.  A batch of many pages at once releases and takes blocks on many
// threads: with room for only 4, 40 A4 colour pages at 15 at once unmapped
// and mapped anew a block for most pages (1.0-1.6 s against 0.6 s with 16).
constexpr std::size_t kMaxCachedBlocks = 16;
constexpr std::size_t kMaxCachedBytes = std::size_t{512} << 20;

// The large blocks in use at once (one page's input and output) whose fresh
// mappings ask for huge pages; further ones get small pages from the start
// (PixelMemory.cpp says why).
constexpr std::size_t kHugeBlocksInUse = 2;

struct PixelBlock {
  unsigned char* pixels;  // null when there is no memory
  bool zeroed;            // false: the bytes are what an earlier owner left
};

// A block of `bytes` bytes (at least one), a cached block of the same mapped
// length where there is one.  With `zeroFilled` it is always zero bytes;
// without, a cached block keeps what its last owner left.
// Release it with FreePixels and the same size.
PixelBlock AllocatePixels(std::size_t bytes, bool zeroFilled) noexcept;
void FreePixels(unsigned char* pixels, std::size_t bytes) noexcept;

// Unmaps every cached block.
void ReleaseCachedPixels() noexcept;

struct CachedPixelsSummary {
  std::size_t blocks;
  std::size_t bytes;  // mapped lengths
};
CachedPixelsSummary CachedPixels() noexcept;

}  // namespace standins
}  // namespace nuv

#endif  // NUV_STANDINS_PIXELMEMORY_H
