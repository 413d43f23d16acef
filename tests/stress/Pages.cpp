#include "Pages.h"

#include <new>

#include "ImageBkgRemoval.h"
#include "ScriptHost.h"

namespace stress {

BitmapBuffer* NewPage(unsigned width, unsigned height, ImageFormat format, std::mt19937& random) {
  BitmapBuffer* page =
      nuv_test::NewHostBitmap(width, height, nuv_test::PackedStride(width, format), format, 300);
  if (page == nullptr) throw std::bad_alloc();
  unsigned char* rows = page->Lock(0, height);
  // A cheap generator per byte (xorshift), seeded from the caller's: pages
  // of a megabyte and more are made by the thousand.
  std::uint32_t state = static_cast<std::uint32_t>(random()) | 1U;
  const std::size_t bytes = std::size_t{page->stride} * height;
  for (std::size_t i = 0; i < bytes; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Paper between 190 and 235, and one byte in 32 a dark mark.
    rows[i] = static_cast<unsigned char>((state & 31U) == 0 ? 40U : 190U + (state >> 8) % 46U);
  }
  page->Unlock(rows);
  return page;
}

std::vector<std::uint8_t> RowBytes(const BitmapBuffer& bitmap) {
  const unsigned char* rows = bitmap.Lock(0, bitmap.height);
  std::vector<std::uint8_t> bytes(rows, rows + std::size_t{bitmap.stride} * bitmap.height);
  bitmap.Unlock(rows);
  return bytes;
}

std::vector<std::uint8_t> ExpectedWhitening(const BitmapBuffer& source, int strength) {
  std::vector<std::uint8_t> sourceRows = RowBytes(source);
  std::vector<std::uint8_t> expected = sourceRows;
  CImageBkgRemoval engine;
  if (engine.Create(strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, RowFill(source) + 1)) {
    engine.Apply(source.width, source.height, BitsPerPixel(source.format), sourceRows.data(),
                 expected.data());
  }
  return expected;
}

}  // namespace stress
