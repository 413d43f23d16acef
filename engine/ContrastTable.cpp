// The tone table: identity up to the mid-tone, a linear ramp from the
// mid-tone to the white point, white from the white point up.  Integer
// arithmetic only, so that every build gives the same bytes.
#include <algorithm>

#include "ImageBkgRemoval.h"

namespace {

// White point and mid-tone coincide: identity below, white from there up.
void fillStep(unsigned char* table, int midTone) {
  for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i < midTone ? i : 255);
}

// The ramp climbs by range / (whitePoint - midTone) per step, with the
// remainder carried, so that it lands on exactly 255 at the white point
// without a division per entry losing precision.
void fillRamp(unsigned char* table, int midTone, int whitePoint) {
  const int range = 255 - midTone;
  const int run = whitePoint - midTone;
  int value = 0;
  int remainder = 0;
  for (int i = 0; i < 256; ++i) {
    table[i] = static_cast<unsigned char>(value);
    if (i < midTone) {
      ++value;
    } else if (i < whitePoint) {
      remainder += range;
      value += remainder / run;
      remainder %= run;
    }
  }
}

}  // namespace

bool CImageBkgRemoval::buildContrastTable() {
  if (m_contrastTableBuilt) return true;
  if (m_backgroundStrength == 0) return false;

  const int midTone = m_midToneValue;
  const int pull = ((255 - midTone) * m_backgroundStrength + 50) / 100;
  const int whitePoint = std::clamp(255 - pull, 0, 255);
  if (whitePoint == midTone) {
    fillStep(m_contrastTable, midTone);
  } else {
    fillRamp(m_contrastTable, midTone, whitePoint);
  }
  m_contrastTableBuilt = true;
  return true;
}
