/*
 * Implements a bitmap over a block from the pixel allocator, with the stride arithmetic of its
 * formats. The constructor checks sizes, allocates, clears row fill if needed and only then counts
 * the bitmap as live, so a constructor that throws leaves the count unchanged. Lock and Unlock
 * make no thread wait: they hand out row addresses and count open ranges.
 */
#include "BitmapBuffer.h"

#include "PixelMemory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

std::atomic<int> liveInstances{0};

}  // namespace

unsigned BitsPerPixel(ImageFormat format) {
  switch (format) {
    case IMAGE_FORMAT_ARGB32:
    case IMAGE_FORMAT_RGB32:
    case IMAGE_FORMAT_RGBA32:
    case IMAGE_FORMAT_CMYK32:
      return 32;
    case IMAGE_FORMAT_RGB24:
    case IMAGE_FORMAT_BGR24:
      return 24;
    case IMAGE_FORMAT_GRAY8:
    case IMAGE_FORMAT_INDEX8:
      return 8;
    case IMAGE_FORMAT_GRAY16:
      return 16;
    case IMAGE_FORMAT_MONO1:
      return 1;
    // With 0 bits, AlignedStride returns 0 and the constructor accepts any stride.
    default:
      return 0;
  }
}

std::uint32_t RowFill(const BitmapBuffer& bitmap) {
  return bitmap.stride - ((bitmap.width * BitsPerPixel(bitmap.format)) >> 3);
}

std::uint32_t AlignedStride(unsigned width, ImageFormat format) {
  const std::uint64_t bits = std::uint64_t{width} * BitsPerPixel(format);
  // Rounds up to whole 32-bit words: 5 RGB24 pixels are 120 bits, so 4 words or 16 bytes.
  const std::uint64_t stride = ((bits + 31) / 32) * 4;
  return stride > UINT32_MAX ? 0 : static_cast<std::uint32_t>(stride);
}

BitmapBuffer::BitmapBuffer(unsigned width_, unsigned height_, unsigned stride_, ImageFormat format_,
                           int resolution_, int /*reserved*/, const nuv_palette* palette,
                           bool zeroFilled)
    : width(width_),
      height(height_),
      stride(stride_),
      format(format_),
      resolution(resolution_),
      m_pixels(nullptr),
      m_bytes(0),
      m_palette(palette),
      m_openLocks(0) {
  const std::uint64_t rowBits = std::uint64_t{width} * BitsPerPixel(format);
  // Rounds up here, while the fill below starts at the rounded-down byte: 10 MONO1 pixels need 2
  // bytes, yet clearing starts at byte 1.
  if ((rowBits + 7) / 8 > stride) throw std::invalid_argument("BitmapBuffer: stride too small");
  const std::uint64_t bytes = std::uint64_t{stride} * height;
  // Two 32-bit factors always fit 64 bits, so this matters only where size_t is narrower.
  if (bytes > SIZE_MAX) throw std::invalid_argument("BitmapBuffer: size overflows");
  // Fresh zero pages or a recycled block: a bitmap that is about to be
  // overwritten costs no extra pass.
  m_bytes = static_cast<std::size_t>(bytes);
  const nuv::standins::PixelBlock block = nuv::standins::AllocatePixels(m_bytes, zeroFilled);
  if (block.pixels == nullptr) throw std::bad_alloc();
  m_pixels = block.pixels;
  if (!block.zeroed) ZeroRowFill(static_cast<std::size_t>(rowBits / 8));
  ++liveInstances;
}

// Writers of a bitmap leave the fill bytes alone, so a recycled block would
// otherwise show its last owner's bytes there.
void BitmapBuffer::ZeroRowFill(std::size_t pixelBytesPerRow) {
  const std::size_t fill = stride - pixelBytesPerRow;
  if (fill == 0) return;
  for (std::size_t row = 0; row < height; ++row) {
    std::memset(m_pixels + row * stride + pixelBytesPerRow, 0, fill);
  }
}

BitmapBuffer::~BitmapBuffer() {
  // The size must be the one allocated with, since it tells the allocator whether the block is
  // heap memory or a mapping.
  nuv::standins::FreePixels(m_pixels, m_bytes);
  --liveInstances;
}

unsigned char* BitmapBuffer::Lock(unsigned firstRow, unsigned rowCount) {
  return const_cast<unsigned char*>(
      static_cast<const BitmapBuffer*>(this)->Lock(firstRow, rowCount));
}

const unsigned char* BitmapBuffer::Lock(unsigned firstRow, unsigned rowCount) const {
  // Subtracting avoids the wrap that firstRow + rowCount could have. An empty range at firstRow ==
  // height passes and counts as a lock.
  if (firstRow > height || rowCount > height - firstRow) return nullptr;
  ++m_openLocks;
  return m_pixels + std::size_t{firstRow} * stride;
}

void BitmapBuffer::Unlock(unsigned char* rows) {
  Unlock(static_cast<const unsigned char*>(rows));
}

void BitmapBuffer::Unlock(const unsigned char* rows) const {
  // A failed Lock returned null without counting, so null must not lower the count.
  if (rows != nullptr) --m_openLocks;
}

int BitmapBuffer::OpenLocks() const {
  return m_openLocks.load();
}

int BitmapBuffer::LiveInstances() {
  return liveInstances.load();
}

void BitmapBuffer::ReleaseCachedPixels() {
  nuv::standins::ReleaseCachedPixels();
}

std::size_t BitmapBuffer::CachedPixelBlocks() {
  return nuv::standins::CachedPixels().blocks;
}

std::size_t BitmapBuffer::CachedPixelBytes() {
  return nuv::standins::CachedPixels().bytes;
}
