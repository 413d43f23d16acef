// The host's bitmap: a block of rows one stride apart, with a pixel format
// code, that owns its pixel memory.
//
// The first five fields are read by modules in this order and are all
// 32 bits wide.  `resolution` (dots per inch) is the field after the format:
// modules copy it into the bitmaps they derive, so that a page keeps its dpi.
//
// Lock hands out the address of a row range; ranges of one bitmap that do not
// overlap may be open at the same time, and so may ranges that are only read.
// Callers of the bitmap library must not call Lock and Unlock of one bitmap
// from two threads at once; this one counts its open locks atomically all
// the same, so that a host reading a bitmap from a status callback while a
// module's workers lock its rows is not a data race.  A bitmap with open
// locks is in use: a host does not release it.
#ifndef NUV_STANDINS_BITMAPBUFFER_H
#define NUV_STANDINS_BITMAPBUFFER_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "nuv_hoststandins_export.h"

enum ImageFormat : std::int32_t {
  IMAGE_FORMAT_ARGB32 = 0,
  IMAGE_FORMAT_RGB32 = 1,
  IMAGE_FORMAT_RGBA32 = 2,
  IMAGE_FORMAT_RGB24 = 3,  // c0 = red, c1 = green, c2 = blue
  IMAGE_FORMAT_BGR24 = 4,
  IMAGE_FORMAT_GRAY8 = 5,  // 0 black .. 255 white
  IMAGE_FORMAT_MONO1 = 6,
  IMAGE_FORMAT_UNKNOWN7 = 7,
  IMAGE_FORMAT_INDEX8 = 8,
  IMAGE_FORMAT_CMYK32 = 9,
  IMAGE_FORMAT_GRAY16 = 10,
};

// Opaque palette of indexed formats; unused by the bitmaps made here.
struct nuv_palette;

// Bits per pixel of a format code; 0 for codes that have no layout.
NUV_HOSTSTANDINS_EXPORT unsigned BitsPerPixel(ImageFormat format);

class NUV_HOSTSTANDINS_EXPORT BitmapBuffer {
 public:
  // Allocates stride x height bytes; throws std::bad_alloc when that fails
  // and std::invalid_argument when stride is too small for a row of `width`
  // pixels of `format` or the size overflows.  The last four arguments are
  // the resolution (dpi), a reserved value, an optional palette (not
  // copied; may be null) and whether the pixels start as zero bytes.
  //
  // Without `zeroFilled` the caller promises to write every pixel byte
  // before it reads any: the pixel bytes start undefined (a block of 4 MiB
  // or more may come from the cache below, with what its last bitmap left
  // in it), while the fill bytes at the end of each row, from
  // (width x bits per pixel) / 8 to the stride, are zero all the same.
  BitmapBuffer(unsigned width, unsigned height, unsigned stride, ImageFormat format, int resolution,
               int reserved, const nuv_palette* palette, bool zeroFilled);
  ~BitmapBuffer();
  BitmapBuffer(const BitmapBuffer&) = delete;
  BitmapBuffer& operator=(const BitmapBuffer&) = delete;

  // Address of row firstRow, the following rows at the stride; null when the
  // range lies outside the bitmap.
  unsigned char* Lock(unsigned firstRow, unsigned rowCount);
  const unsigned char* Lock(unsigned firstRow, unsigned rowCount) const;
  void Unlock(unsigned char* rows);
  void Unlock(const unsigned char* rows) const;

  // The palette given at construction, not owned; null for most formats.
  const nuv_palette* Palette() const { return m_palette; }

  // Lock ranges open now: 0 once every Lock has been matched by Unlock.
  int OpenLocks() const;

  // Bitmaps of the process whose construction succeeded and that have not
  // been destroyed yet, so that a host can see bitmaps nobody released.
  static int LiveInstances();

  // Pixel blocks of 4 MiB and more are not unmapped when their bitmap is
  // destroyed but kept (at most 16 blocks and 512 MiB; beyond, the oldest
  // are unmapped) for a later bitmap whose block has the same length: a
  // batch of same-sized pages then writes into memory that is already
  // faulted in.  A bitmap with `zeroFilled` gets its kept block cleared,
  // and a mapping that fails empties the cache and is tried again.
  // Thread-safe, and a child forked while other threads use it finds it
  // usable.  ReleaseCachedPixels unmaps every kept block, for a host
  // that wants the memory back; the other two tell what is kept now (in
  // mapped bytes, whole 4 KiB pages).
  static void ReleaseCachedPixels();
  static std::size_t CachedPixelBlocks();
  static std::size_t CachedPixelBytes();

  unsigned width;
  unsigned height;
  unsigned stride;
  ImageFormat format;
  int resolution;

 private:
  void ZeroRowFill(std::size_t pixelBytesPerRow);

  unsigned char* m_pixels;
  std::size_t m_bytes;
  const nuv_palette* m_palette;
  mutable std::atomic<int> m_openLocks;
};

// Fill bytes at the end of each row: stride - (width x bits) / 8, in 32-bit
// unsigned arithmetic.  RowFill + 1 is the engine's row alignment.
NUV_HOSTSTANDINS_EXPORT std::uint32_t RowFill(const BitmapBuffer& bitmap);

// The smallest stride that is a multiple of 4 bytes for a row of `width`
// pixels of `format`; 0 when it does not fit 32 bits.
NUV_HOSTSTANDINS_EXPORT std::uint32_t AlignedStride(unsigned width, ImageFormat format);

#endif  // NUV_STANDINS_BITMAPBUFFER_H
