// PNG's row filters (None, Sub, Up, Average, Paeth), and libpng's way of
// choosing one per row: the filter whose bytes, taken as signed, sum
// smallest in magnitude.
#ifndef NUV_HOST_IMAGEIO_PNGROWFILTERS_H
#define NUV_HOST_IMAGEIO_PNGROWFILTERS_H

#include <cstddef>
#include <cstdint>

namespace nuv {
namespace imageio {

enum class PngFilterMode {
  None,      // every row unfiltered: runs of white stay runs
  Adaptive,  // the best of the five filters for each row
};

// Writes the filter byte and the filtered row, 1 + rowBytes bytes, to out.
// previous is the row above (unfiltered), null for the first row.
// scratch holds 5 x rowBytes bytes for the adaptive mode's trials.
void FilterPngRow(PngFilterMode mode, const std::uint8_t* row, const std::uint8_t* previous,
                  std::size_t rowBytes, std::size_t pixelBytes, std::uint8_t* out,
                  std::uint8_t* scratch);

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_PNGROWFILTERS_H
