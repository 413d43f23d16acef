// The parameter record of the automatic background level.
#include "ImageBkgRemoval.h"

// Every field starts from the engine's constant, so a fresh record already passes checkparams, its
// blockSize being 32.
SAutoBkgRemovalParams::SAutoBkgRemovalParams()
    : highlightThreshold(CImageBkgRemoval::DEFAULT_HIGHLIGTH_THRESHOLD),
      backgroundStdThreshold(CImageBkgRemoval::DEFAULT_BACKGROUND_STD_THRESHOLD),
      backgroundOffset(CImageBkgRemoval::DEFAULT_BACKGROUND_OFFSET),
      minMonoAbsLevel(CImageBkgRemoval::DEFAULT_MIN_MONOABS_LEVEL),
      blockSize(CImageBkgRemoval::DEFAULT_BLOCK_SIZE) {}

SAutoBkgRemovalParams::SAutoBkgRemovalParams(const SAutoBkgRemovalParams& other) = default;
SAutoBkgRemovalParams::~SAutoBkgRemovalParams() = default;
SAutoBkgRemovalParams& SAutoBkgRemovalParams::operator=(const SAutoBkgRemovalParams& other) =
    default;

bool SAutoBkgRemovalParams::checkparams() const {
  // A blockSize of 0 is the one value refused; the thresholds, the offset and the minimum level
  // pass whatever they hold.
  return blockSize != 0;
}
