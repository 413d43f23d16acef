// The reference that the script functions' global whitening is held
// against: the engine's own mapping of a whole host bitmap in one call.
#ifndef NUV_TESTS_PLUGIN_GLOBALENGINEOUTPUT_H
#define NUV_TESTS_PLUGIN_GLOBALENGINEOUTPUT_H

#include <vector>

#include "BitmapBuffer.h"
#include "HostBitmaps.h"
#include "ImageBkgRemoval.h"

namespace nuv_test {

// Every byte of `page` (stride x height) mapped by CImageBkgRemoval at
// `strength` with the default mid-tone, into zeroed memory, so that the fill
// bytes at the row ends are 0 as in the script functions' outputs.  For
// strength 0, which the engine declines, every byte is 0.
inline std::vector<unsigned char> GlobalEngineOutput(const BitmapBuffer& page, int strength) {
  std::vector<unsigned char> pixels = BitmapBytes(page);
  std::vector<unsigned char> expected(pixels.size(), 0);
  CImageBkgRemoval engine;
  if (engine.Create(strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, RowFill(page) + 1)) {
    engine.Apply(page.width, page.height, BitsPerPixel(page.format), pixels.data(),
                 expected.data());
  }
  return expected;
}

}  // namespace nuv_test

#endif  // NUV_TESTS_PLUGIN_GLOBALENGINEOUTPUT_H
