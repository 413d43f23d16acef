// Decoding grey and colour JPEG files straight into the caller's rows.
// libjpeg leaves through longjmp on errors, so every step that may fail
// runs in a function of its own that sets the jump target and holds
// nothing with a destructor.
#include <cerrno>
#include <cstring>

#include "JpegCodec.h"

namespace nuv {
namespace imageio {
namespace {

// Large reads: a page's compressed data is megabytes long.
constexpr std::size_t kReadBufferBytes = 256 * 1024;

bool readHeader(jpeg_decompress_struct& cinfo, JpegErrors& errors, FILE* file) {
  if (setjmp(errors.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  jpeg_calc_output_dimensions(&cinfo);
  return true;
}

// As with Leptonica, a warning of bad data (a cut-off file, a damaged
// segment) fails the page as soon as a row has been read after it, and so
// does a row that cannot be read.
bool readRows(jpeg_decompress_struct& cinfo, JpegErrors& errors, const RowBuffer& rows) {
  if (setjmp(errors.jump)) return false;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = rows.rows + std::size_t{cinfo.output_scanline} * rows.stride;
    const JDIMENSION read = jpeg_read_scanlines(&cinfo, &row, 1);
    if (read == 0 || cinfo.err->num_warnings > 0) {
      if (errors.text[0] == '\0') {
        std::snprintf(errors.text, sizeof errors.text, "cannot read row %u",
                      cinfo.output_scanline + 1);
      }
      return false;
    }
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

// Leptonica's reading of the density fields.
int dotsPerInch(const jpeg_decompress_struct& cinfo) {
  if (cinfo.density_unit == 1) return cinfo.X_density;
  if (cinfo.density_unit == 2) {
    return static_cast<int>(static_cast<double>(static_cast<float>(cinfo.X_density)) * 2.54 + 0.5);
  }
  return 0;
}

}  // namespace

PlainJpegDecoder::PlainJpegDecoder(const std::string& path) {
  m_file = std::fopen(path.c_str(), "rb");
  if (m_file == nullptr) throw ImageError(std::strerror(errno));
  std::setvbuf(m_file, nullptr, _IOFBF, kReadBufferBytes);
  m_cinfo.err = takeJpegErrors(m_errors);
  m_created = true;
  if (!readHeader(m_cinfo, m_errors, m_file)) {
    const std::string reason = m_errors.text;
    release();
    throw ImageError(reason);
  }
  m_plain = m_cinfo.out_color_components == 1 || m_cinfo.out_color_components == 3;
  m_shape.width = m_cinfo.output_width;
  m_shape.height = m_cinfo.output_height;
  m_shape.format = m_cinfo.out_color_components == 1 ? PixelFormat::Grey8 : PixelFormat::Rgb24;
  m_shape.dpi = dotsPerInch(m_cinfo);
}

PlainJpegDecoder::~PlainJpegDecoder() {
  release();
}

void PlainJpegDecoder::release() noexcept {
  if (m_created) jpeg_destroy_decompress(&m_cinfo);
  if (m_file != nullptr) std::fclose(m_file);
  m_created = false;
  m_file = nullptr;
}

void PlainJpegDecoder::decodeInto(const RowBuffer& rows) {
  if (!readRows(m_cinfo, m_errors, rows)) throw ImageError(m_errors.text);
}

}  // namespace imageio
}  // namespace nuv
