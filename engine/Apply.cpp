// Background removal on pixel rows: every pixel goes through the tone table,
// row by row, so fill bytes at the row ends are never touched.
#include <cstddef>
#include <cstdint>

#include "ImageBkgRemoval.h"
#include "RowStride.h"
#include "kernels/Kernels.h"

// Depths 8 and 24.  Writes only the pixel bytes of the `height` rows of dst,
// which may be src itself.  Returns stride x height on success and for the
// size query (dst null), 0 under strength 0, and APPLY_BAD_ARGUMENTS with nothing
// written for bad arguments or rows whose geometry does not fit 32 bits.
std::uint32_t CImageBkgRemoval::Apply(std::uint32_t width, std::uint32_t height,
                                      unsigned int bitsPerPixel, unsigned char* src,
                                      unsigned char* dst) {
  if (src == nullptr || !nuv::engine::isSupportedDepth(bitsPerPixel) || width == 0 || height == 0) {
    return APPLY_BAD_ARGUMENTS;
  }
  nuv::engine::RowGeometry geometry{};
  if (!nuv::engine::checkedRowGeometry(width, height, bitsPerPixel, m_rowAlignment, geometry)) {
    return APPLY_BAD_ARGUMENTS;
  }
  if (dst == nullptr) return geometry.blockBytes;
  if (!buildContrastTable()) return 0;

  const nuv::kernels::KernelSet& kernels = nuv::kernels::ActiveKernels();
  const nuv::kernels::ApplyRowsFn applyRows =
      bitsPerPixel == 8 ? kernels.applyGreyRows : kernels.applyRgbRows;
  applyRows(m_contrastTable, src, dst, width, height, geometry.stride);
  return geometry.blockBytes;
}
