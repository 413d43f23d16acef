// Encoding grey and RGB pages as JPEG with the settings of Leptonica's
// writer (baseline, Huffman tables not optimised, 2x2 chroma subsampling,
// the resolution in dots per inch), straight from the caller's rows.
#include "JpegCodec.h"

namespace nuv {
namespace imageio {
namespace {

bool writeImage(jpeg_compress_struct& cinfo, JpegErrors& errors, FILE* stream, const PageView& page,
                int quality) {
  if (setjmp(errors.jump)) return false;
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, stream);
  const bool grey = page.shape.format == PixelFormat::Grey8;
  cinfo.image_width = page.shape.width;
  cinfo.image_height = page.shape.height;
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  cinfo.optimize_coding = FALSE;
  if (page.shape.dpi > 0) {
    cinfo.density_unit = 1;
    cinfo.X_density = static_cast<UINT16>(page.shape.dpi);
    cinfo.Y_density = static_cast<UINT16>(page.shape.dpi);
  }
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg takes rows as writable but only reads them.
    JSAMPROW row = const_cast<JSAMPROW>(page.rows + std::size_t{cinfo.next_scanline} * page.stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

}  // namespace

void encodeJpeg(FILE* stream, const PageView& page, int quality) {
  JpegErrors errors{};
  jpeg_compress_struct cinfo{};
  cinfo.err = takeJpegErrors(errors);
  const bool written = writeImage(cinfo, errors, stream, page, quality);
  jpeg_destroy_compress(&cinfo);
  if (!written) throw ImageError(errors.text[0] != '\0' ? errors.text : "cannot encode");
}

}  // namespace imageio
}  // namespace nuv
