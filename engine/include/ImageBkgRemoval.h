// Background whitening of scanned document pages.
//
// CImageBkgRemoval maps 8-bit grey and 24-bit colour pixel rows through a
// 256-entry tone table: the identity up to a mid-tone, a linear ramp from the
// mid-tone up to a white point, and white from the white point up.  The white
// point moves from 255 down to the mid-tone as the background strength goes
// from 1 to 100.  CalcAutoBackgroundLevel proposes a strength for a page from
// block statistics of its light pixels.
//
// The object owns no memory: it works on rows in the caller's memory, one
// stride apart, where the stride follows from the width, the depth and the
// row alignment given to Create.  Every "unsigned long" quantity of this
// interface is an unsigned 32-bit integer, so it is spelled std::uint32_t.
#ifndef NUV_BKGREMOVAL_IMAGEBKGREMOVAL_H
#define NUV_BKGREMOVAL_IMAGEBKGREMOVAL_H

#include <cstdint>

#include "nuv_BkgRemoval_export.h"

// Parameters of the automatic background level.  Only blockSize steers the
// detection; the other fields are carried for callers and keep their defaults.
struct NUV_BKGREMOVAL_EXPORT SAutoBkgRemovalParams {
  SAutoBkgRemovalParams();
  SAutoBkgRemovalParams(const SAutoBkgRemovalParams& other);
  ~SAutoBkgRemovalParams();
  SAutoBkgRemovalParams& operator=(const SAutoBkgRemovalParams& other);

  // True when blockSize is not 0.
  bool checkparams() const;

  unsigned char highlightThreshold;      // DEFAULT_HIGHLIGTH_THRESHOLD
  std::uint32_t backgroundStdThreshold;  // DEFAULT_BACKGROUND_STD_THRESHOLD
  std::int32_t backgroundOffset;         // DEFAULT_BACKGROUND_OFFSET
  unsigned char minMonoAbsLevel;         // DEFAULT_MIN_MONOABS_LEVEL
  std::uint32_t blockSize;               // DEFAULT_BLOCK_SIZE: side of the square blocks, pixels
};

class NUV_BKGREMOVAL_EXPORT CImageBkgRemoval {
 public:
  static const unsigned char DEFAULT_MIDTONE_VALUE;  // 150
  // "HIGHLIGTH" is the spelling callers of the class know; kept as it is.
  static const unsigned char DEFAULT_HIGHLIGTH_THRESHOLD;  // 150, lowest grey of a highlight pixel
  static const unsigned char DEFAULT_MIN_MONOABS_LEVEL;    // 180, lowest background level
  static const unsigned int DEFAULT_BACKGROUND_STD_THRESHOLD;  // 5000, carried only
  static const int DEFAULT_BACKGROUND_OFFSET;                  // 10, carried only
  static const int BAD_BACKGROUND_STRENGTH_VALUE;              // 101, rejected arguments
  static const unsigned int BACKGROUND_LEVEL_STD_THRESHOLD1;   // 225, for callers
  static const unsigned int BACKGROUND_LEVEL_STD_THRESHOLD2;   // 400, largest background variance
  static const unsigned int HIGHLIGHT_PIXEL_THRESHOLD;  // 512, fewest highlight pixels per block
  static const unsigned int DEFAULT_BLOCK_SIZE;         // 32

  // The background strengths; setBackgroundStrength clamps to them.
  static constexpr int MIN_BACKGROUND_STRENGTH = -100;
  static constexpr int MAX_BACKGROUND_STRENGTH = 100;
  // What Apply returns for bad arguments, with nothing written.
  static constexpr std::uint32_t APPLY_BAD_ARGUMENTS = 0xFFFFFFFFU;

  // The strength to apply for a result of CalcAutoBackgroundLevel: the
  // result itself, or 0 for BAD_BACKGROUND_STRENGTH_VALUE (anything above
  // MAX_BACKGROUND_STRENGTH), so that a page the detection refuses is left
  // as it is.  "GetBkgLevel" answers scripts with it.
  static int detectedStrength(int level) { return level > MAX_BACKGROUND_STRENGTH ? 0 : level; }

  // Mid-tone 150, strength 0 (no table), row alignment 1.
  CImageBkgRemoval();
  CImageBkgRemoval(const CImageBkgRemoval& other);
  ~CImageBkgRemoval();
  // Copies everything, the table and its built flag included.
  CImageBkgRemoval& operator=(const CImageBkgRemoval& other);

  // Stores rowAlignment unchecked, clamps the strength silently, sets the
  // mid-tone and builds the table.  False exactly when the strength is 0.
  bool Create(int strength, unsigned char midTone, unsigned int rowAlignment);

  // Clamps to -100..100; false when s had to be clamped.
  bool setBackgroundStrength(int s);
  int getBackgroundStrength() const;
  // Always true: every byte value is a valid mid-tone.
  bool setMidToneValue(unsigned char m);
  unsigned int getMidToneValue() const;
  // Strength 0 and mid-tone 150; the row alignment is kept.
  void resetToDefault();

  // The 256 entries of the tone table, built if stale; null under strength 0.
  // The pointer lives as long as the object.
  const unsigned char* contrastTable();

  // Maps `height` rows of `width` pixels (8 or 24 bits) from src to dst,
  // which may equal src.  Fill bytes at the row ends are never touched.
  // Returns stride x height on success or when dst is null (size query),
  // 0 when no table can be built (strength 0), and APPLY_BAD_ARGUMENTS
  // (0xFFFFFFFF) for bad arguments, in which case nothing is written.  Rows
  // whose byte counts do not fit 32 bits, or whose stride is shorter than
  // their pixels (row alignment 0), are bad arguments too.
  std::uint32_t Apply(std::uint32_t width, std::uint32_t height, unsigned int bitsPerPixel,
                      unsigned char* src, unsigned char* dst);

  // Proposes a background strength for the page in src (read only), for the
  // object's current mid-tone: 0..100, -100 when the mid-tone is 255, and
  // BAD_BACKGROUND_STRENGTH_VALUE (101) for bad arguments, the row geometry
  // included as for Apply.  The only exception it lets through is
  // std::bad_alloc for its block counters.
  int CalcAutoBackgroundLevel(const SAutoBkgRemovalParams& params, std::uint32_t width,
                              std::uint32_t height, unsigned int bitsPerPixel, unsigned char* src);
  int CalcAutoBackgroundLevel(unsigned int blockSize, std::uint32_t width, std::uint32_t height,
                              unsigned int bitsPerPixel, unsigned char* src);

 protected:
  // Builds the table when stale; false under strength 0.
  bool buildContrastTable();
  // The argument check of CalcAutoBackgroundLevel.
  bool checkParameters(const SAutoBkgRemovalParams& params, std::uint32_t width,
                       std::uint32_t height, unsigned int bitsPerPixel, unsigned char* src);

  unsigned char m_midToneValue;
  std::int32_t m_backgroundStrength;
  bool m_contrastTableBuilt;
  unsigned char m_contrastTable[256];
  std::uint32_t m_rowAlignment;
};

#endif  // NUV_BKGREMOVAL_IMAGEBKGREMOVAL_H
