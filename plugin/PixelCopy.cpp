// A whole-bitmap copy, used where there is no tone table to map through.

#include "PixelCopy.h"

#include <cstddef>
#include <cstring>

#include "BitmapBuffer.h"

bool CopyPixels(const BitmapBuffer& source, BitmapBuffer& output) noexcept {
  const unsigned char* from = source.Lock(0, source.height);
  unsigned char* to = output.Lock(0, output.height);
  const bool locked = from != nullptr && to != nullptr;
  if (locked) std::memcpy(to, from, std::size_t{source.stride} * source.height);
  output.Unlock(to);
  source.Unlock(from);
  return locked;
}
