// Encoding grey and RGB pages as JPEG, straight from the caller's rows:
// into files with the settings of Leptonica's writer (baseline, Huffman
// tables not optimised, 2x2 chroma subsampling, the resolution in dots per
// inch), and into memory with the settings of a stream being replaced.
#include <cstdlib>

#include "JpegCodec.h"

namespace nuv {
namespace imageio {
namespace {

// Where the compressed bytes go: an open stream, or else a buffer that
// libjpeg allocates with malloc and hands back through memory/memorySize.
struct JpegDestination {
  FILE* stream = nullptr;
  unsigned char** memory = nullptr;
  unsigned long* memorySize = nullptr;
};

bool WriteImage(jpeg_compress_struct& cinfo, JpegErrors& errors, const JpegDestination& destination,
                const PageView& page, const JpegEncoding& encoding) {
  if (setjmp(errors.jump)) return false;
  jpeg_create_compress(&cinfo);
  if (destination.stream != nullptr) {
    jpeg_stdio_dest(&cinfo, destination.stream);
  } else {
    jpeg_mem_dest(&cinfo, destination.memory, destination.memorySize);
  }
  const bool grey = page.shape.format == PixelFormat::Grey8;
  cinfo.image_width = page.shape.width;
  cinfo.image_height = page.shape.height;
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  cinfo.optimize_coding = FALSE;
  if (!grey) {
    if (encoding.rgbColour) jpeg_set_colorspace(&cinfo, JCS_RGB);
    cinfo.comp_info[0].h_samp_factor = encoding.horizontalSampling;
    cinfo.comp_info[0].v_samp_factor = encoding.verticalSampling;
  }
  if (page.shape.dpi > 0) {
    cinfo.density_unit = 1;
    cinfo.X_density = static_cast<UINT16>(page.shape.dpi);
    cinfo.Y_density = static_cast<UINT16>(page.shape.dpi);
  }
  jpeg_set_quality(&cinfo, encoding.quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg takes rows as writable but only reads them.
    JSAMPROW row = const_cast<JSAMPROW>(page.rows + std::size_t{cinfo.next_scanline} * page.stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

bool ValidSampling(int factor) {
  return factor >= 1 && factor <= 4;
}

}  // namespace

void EncodeJpeg(FILE* stream, const PageView& page, int quality) {
  JpegErrors errors{};
  jpeg_compress_struct cinfo{};
  cinfo.err = TakeJpegErrors(errors);
  JpegDestination destination;
  destination.stream = stream;
  JpegEncoding encoding;
  encoding.quality = quality;
  const bool written = WriteImage(cinfo, errors, destination, page, encoding);
  jpeg_destroy_compress(&cinfo);
  if (!written) throw ImageError(errors.text[0] != '\0' ? errors.text : "cannot encode");
}

std::vector<std::uint8_t> EncodeJpegToMemory(const PageView& page, const JpegEncoding& encoding) {
  if (encoding.quality < 1 || encoding.quality > 100 ||
      !ValidSampling(encoding.horizontalSampling) || !ValidSampling(encoding.verticalSampling)) {
    throw ImageError("bad JPEG settings");
  }
  JpegErrors errors{};
  jpeg_compress_struct cinfo{};
  cinfo.err = TakeJpegErrors(errors);
  unsigned char* memory = nullptr;
  unsigned long memorySize = 0;
  JpegDestination destination;
  destination.memory = &memory;
  destination.memorySize = &memorySize;
  const bool written = WriteImage(cinfo, errors, destination, page, encoding);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> bytes;
  if (written) {
    try {
      bytes.assign(memory, memory + memorySize);
    } catch (...) {
      std::free(memory);
      throw;
    }
  }
  std::free(memory);
  if (!written) throw ImageError(errors.text[0] != '\0' ? errors.text : "cannot encode");
  return bytes;
}

}  // namespace imageio
}  // namespace nuv
