// Test access to the protected state of the engine object.  Poisoning an
// entry of a built table shows whether a later call rebuilt it.
#ifndef NUV_TESTS_ENGINE_ENGINEPROBE_H
#define NUV_TESTS_ENGINE_ENGINEPROBE_H

#include "ImageBkgRemoval.h"

class EngineProbe : public CImageBkgRemoval {
 public:
  using CImageBkgRemoval::buildContrastTable;
  using CImageBkgRemoval::checkParameters;

  bool tableBuilt() const { return m_contrastTableBuilt; }
  unsigned rowAlignment() const { return m_rowAlignment; }
  const unsigned char* tableBytes() const { return m_contrastTable; }

  // A value no built table holds at entry 0, which is always 0 or 255.
  static constexpr unsigned char kPoison = 77;
  void poisonTable() { m_contrastTable[0] = kPoison; }
  bool tablePoisoned() const { return m_contrastTable[0] == kPoison; }
};

#endif  // NUV_TESTS_ENGINE_ENGINEPROBE_H
