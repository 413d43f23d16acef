// The engine object: its parameters, their defaults, and the flag that
// tells whether the tone table still matches them.
#include "ImageBkgRemoval.h"

#include "kernels/Kernels.h"

const unsigned char CImageBkgRemoval::DEFAULT_MIDTONE_VALUE = 150;
const unsigned char CImageBkgRemoval::DEFAULT_HIGHLIGTH_THRESHOLD = nuv::kernels::kHighlightGrey;
const unsigned char CImageBkgRemoval::DEFAULT_MIN_MONOABS_LEVEL = 180;
const unsigned int CImageBkgRemoval::DEFAULT_BACKGROUND_STD_THRESHOLD = 5000;
const int CImageBkgRemoval::DEFAULT_BACKGROUND_OFFSET = 10;
const int CImageBkgRemoval::BAD_BACKGROUND_STRENGTH_VALUE = 101;
const unsigned int CImageBkgRemoval::BACKGROUND_LEVEL_STD_THRESHOLD1 = 225;
const unsigned int CImageBkgRemoval::BACKGROUND_LEVEL_STD_THRESHOLD2 = 400;
const unsigned int CImageBkgRemoval::HIGHLIGHT_PIXEL_THRESHOLD = 512;
const unsigned int CImageBkgRemoval::DEFAULT_BLOCK_SIZE = 32;

// The table bytes are left as they are: they mean nothing until built.
CImageBkgRemoval::CImageBkgRemoval()
    : m_midToneValue(DEFAULT_MIDTONE_VALUE),
      m_backgroundStrength(0),
      m_contrastTableBuilt(false),
      m_rowAlignment(1) {}

// A copy of a built object is built too, so copies carry the table along.
CImageBkgRemoval::CImageBkgRemoval(const CImageBkgRemoval& other) = default;
CImageBkgRemoval::~CImageBkgRemoval() = default;
CImageBkgRemoval& CImageBkgRemoval::operator=(const CImageBkgRemoval& other) = default;

bool CImageBkgRemoval::Create(int strength, unsigned char midTone, unsigned int rowAlignment) {
  m_rowAlignment = rowAlignment;
  // A clamped strength is still usable, so Create reports only strength 0.
  setBackgroundStrength(strength);
  setMidToneValue(midTone);
  return buildContrastTable();
}

bool CImageBkgRemoval::setBackgroundStrength(int s) {
  if (s == m_backgroundStrength) return true;
  int clamped = s;
  if (clamped < MIN_BACKGROUND_STRENGTH) clamped = MIN_BACKGROUND_STRENGTH;
  if (clamped > MAX_BACKGROUND_STRENGTH) clamped = MAX_BACKGROUND_STRENGTH;
  m_backgroundStrength = clamped;
  // Cleared even when the bound equals the old value: cheap, and simple to
  // reason about.
  m_contrastTableBuilt = false;
  return clamped == s;
}

int CImageBkgRemoval::getBackgroundStrength() const {
  return m_backgroundStrength;
}

bool CImageBkgRemoval::setMidToneValue(unsigned char m) {
  if (m != m_midToneValue) {
    m_midToneValue = m;
    m_contrastTableBuilt = false;
  }
  return true;
}

unsigned int CImageBkgRemoval::getMidToneValue() const {
  return m_midToneValue;
}

// The row alignment describes the caller's buffers, not the tone curve, so
// it survives a reset.
void CImageBkgRemoval::resetToDefault() {
  m_backgroundStrength = 0;
  m_midToneValue = DEFAULT_MIDTONE_VALUE;
  m_contrastTableBuilt = false;
}

const unsigned char* CImageBkgRemoval::contrastTable() {
  return buildContrastTable() ? m_contrastTable : nullptr;
}
