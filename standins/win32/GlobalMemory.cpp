// Fixed global memory blocks, as the host's bitmap objects use them.

#include <cstdlib>

#include "Win32Kernel.h"

// Movable and discardable blocks need a lock step that nothing here uses;
// flags asking for them are refused rather than half served.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if ((flags & ~(GMEM_FIXED | GMEM_ZEROINIT)) != 0) return nullptr;
  // A block of zero bytes is still a distinct block that GlobalFree accepts.
  const SIZE_T size = bytes == 0 ? 1 : bytes;
  return (flags & GMEM_ZEROINIT) != 0 ? std::calloc(1, size) : std::malloc(size);
}

HGLOBAL GlobalFree(HGLOBAL block) {
  std::free(block);
  return nullptr;
}
