// The quality a JPEG stream was most likely made at, found by comparing its
// luminance table with the ones libjpeg itself makes at each quality, so
// that the estimate agrees with the encoder that writes the stream again.
#include <array>
#include <cstdlib>

#include "JpegCodec.h"

namespace nuv {
namespace imageio {
namespace {

using QuantTable = std::array<std::uint16_t, DCTSIZE2>;

// Index q - 1 holds libjpeg's baseline luminance table at quality q.
std::array<QuantTable, 100> MakeLibjpegTables() {
  std::array<QuantTable, 100> tables{};
  JpegErrors errors{};
  jpeg_compress_struct cinfo{};
  cinfo.err = TakeJpegErrors(errors);
  // Nothing here reads data or allocates beyond libjpeg's pools; a failure
  // would be a broken libjpeg, and leaves the tables at zero.
  if (setjmp(errors.jump) == 0) {
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_GRAYSCALE;
    cinfo.input_components = 1;
    jpeg_set_defaults(&cinfo);
    for (int quality = 1; quality <= 100; ++quality) {
      jpeg_set_quality(&cinfo, quality, TRUE);
      const JQUANT_TBL* table = cinfo.quant_tbl_ptrs[0];
      for (int i = 0; i < DCTSIZE2; ++i) {
        tables[static_cast<std::size_t>(quality - 1)][static_cast<std::size_t>(i)] =
            table->quantval[i];
      }
    }
  }
  jpeg_destroy_compress(&cinfo);
  return tables;
}

}  // namespace

int EstimateJpegQuality(const std::uint16_t* table) {
  static const std::array<QuantTable, 100> libjpegTables = MakeLibjpegTables();
  int best = 100;
  long bestDistance = -1;
  for (int quality = 100; quality >= 1; --quality) {
    const QuantTable& candidate = libjpegTables[static_cast<std::size_t>(quality - 1)];
    long distance = 0;
    for (std::size_t i = 0; i < candidate.size(); ++i) {
      distance += std::labs(long{candidate[i]} - long{table[i]});
    }
    if (bestDistance < 0 || distance < bestDistance) {
      bestDistance = distance;
      best = quality;
    }
  }
  return best;
}

}  // namespace imageio
}  // namespace nuv
