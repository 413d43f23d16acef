// The tone table in closed form: identity up to the mid-tone m, a straight
// ramp from m to the white point W, white from W up; a step where W is m.
#include <algorithm>

#include "EngineReference.h"

namespace nuv_test {

bool referenceToneTable(int strength, unsigned midTone, unsigned char table[256]) {
  if (strength == 0) return false;
  const int m = static_cast<int>(midTone);
  const int span = 255 - m;
  // C++ division truncates toward zero, as the rule asks.
  const int whitePoint = std::clamp(255 - (span * strength + 50) / 100, 0, 255);
  for (int i = 0; i < 256; ++i) {
    int value = 255;
    if (whitePoint == m) {
      value = i < m ? i : 255;
    } else if (i <= m) {
      value = i;
    } else if (i < whitePoint) {
      value = m + (i - m) * span / (whitePoint - m);
    }
    table[i] = static_cast<unsigned char>(value);
  }
  return true;
}

}  // namespace nuv_test
