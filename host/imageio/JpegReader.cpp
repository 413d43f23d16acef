// Decoding grey and colour JPEG files straight into the caller's rows.
// libjpeg leaves through longjmp on errors, so every step that may fail
// runs in a function of its own that sets the jump target and holds
// nothing with a destructor.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ExifBlock.h"
#include "JpegCodec.h"

namespace nuv {
namespace imageio {
namespace {

// Large reads: a page's compressed data is megabytes long.
constexpr std::size_t kReadBufferBytes = 256 * 1024;

// Reads from `file`, or from the bytes at data when file is null.
bool ReadHeader(jpeg_decompress_struct& cinfo, JpegErrors& errors, FILE* file,
                const std::uint8_t* data, std::size_t size) {
  if (setjmp(errors.jump)) return false;
  jpeg_create_decompress(&cinfo);
  if (file != nullptr) {
    jpeg_stdio_src(&cinfo, file);
  } else {
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  }
  // EXIF (APP1) and ICC profile (APP2) segments are kept for the page's
  // metadata.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  jpeg_calc_output_dimensions(&cinfo);
  return true;
}

// The profile, possibly in several APP2 segments, in a block that libjpeg
// allocated with malloc; false when there is none or it is damaged.
// A damaged profile is only dropped: the warning it raises is no warning
// about the image data, which fails the page.
bool ReadIccProfile(jpeg_decompress_struct& cinfo, JpegErrors& errors, JOCTET** profile,
                    unsigned int* size) {
  const long warnings = cinfo.err->num_warnings;
  char text[JMSG_LENGTH_MAX];
  std::memcpy(text, errors.text, sizeof text);
  // Set after setjmp and read after a jump back to it.
  volatile bool read = false;
  if (setjmp(errors.jump) == 0) read = jpeg_read_icc_profile(&cinfo, profile, size) != FALSE;
  cinfo.err->num_warnings = warnings;
  std::memcpy(errors.text, text, sizeof text);
  return read;
}

constexpr unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

// The JFIF density when it gives one in a unit, else the EXIF block's
// resolution; the whole EXIF block and the ICC profile.
void ReadMetadata(jpeg_decompress_struct& cinfo, JpegErrors& errors, PageMetadata& metadata) {
  for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker != nullptr; marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 1 && marker->data_length > sizeof kExifHeader &&
        std::memcmp(marker->data, kExifHeader, sizeof kExifHeader) == 0) {
      metadata.exif.assign(marker->data + sizeof kExifHeader, marker->data + marker->data_length);
      break;
    }
  }
  const ExifFacts exif = ReadExifFacts(metadata.exif.data(), metadata.exif.size());
  metadata.orientation = exif.orientation;
  if (cinfo.saw_JFIF_marker && (cinfo.density_unit == 1 || cinfo.density_unit == 2)) {
    metadata.resolution.x = cinfo.X_density;
    metadata.resolution.y = cinfo.Y_density;
    metadata.resolution.unit =
        cinfo.density_unit == 1 ? ResolutionUnit::Inch : ResolutionUnit::Centimetre;
  }
  if (!metadata.resolution.known()) metadata.resolution = exif.resolution;
  JOCTET* profile = nullptr;
  unsigned int profileBytes = 0;
  if (ReadIccProfile(cinfo, errors, &profile, &profileBytes)) {
    try {
      metadata.iccProfile.assign(profile, profile + profileBytes);
    } catch (...) {
      std::free(profile);
      throw;
    }
  }
  std::free(profile);
}

// As with Leptonica, a warning of bad data (a cut-off file, a damaged
// segment) fails the page as soon as a row has been read after it, and so
// does a row that cannot be read.
bool ReadRows(jpeg_decompress_struct& cinfo, JpegErrors& errors, const RowBuffer& rows) {
  if (setjmp(errors.jump)) return false;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    const std::size_t slot = rows.ringRows != 0 ? cinfo.output_scanline % rows.ringRows
                                                : std::size_t{cinfo.output_scanline};
    JSAMPROW row = rows.rows + slot * rows.stride;
    const JDIMENSION read = jpeg_read_scanlines(&cinfo, &row, 1);
    if (read == 0 || cinfo.err->num_warnings > 0) {
      if (errors.text[0] == '\0') {
        std::snprintf(errors.text, sizeof errors.text, "cannot read row %u",
                      cinfo.output_scanline + 1);
      }
      return false;
    }
    if (rows.rowsDone && (cinfo.output_scanline % kRowsPerReport == 0 ||
                          cinfo.output_scanline == cinfo.output_height)) {
      rows.rowsDone(cinfo.output_scanline);
    }
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

// Leptonica's reading of the density fields.
int DotsPerInch(const jpeg_decompress_struct& cinfo) {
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
  readHeaderOrThrow();
}

PlainJpegDecoder::PlainJpegDecoder(const std::uint8_t* data, std::size_t size) {
  // libjpeg counts the buffer in an unsigned long, and an empty one makes
  // it end the process instead of reporting.
  if (size == 0) throw ImageError("empty JPEG data");
  if (size > static_cast<std::size_t>(~0UL)) throw ImageError("JPEG data too large");
  m_data = data;
  m_size = size;
  readHeaderOrThrow();
}

void PlainJpegDecoder::readHeaderOrThrow() {
  m_cinfo.err = TakeJpegErrors(m_errors);
  m_created = true;
  if (!ReadHeader(m_cinfo, m_errors, m_file, m_data, m_size)) {
    const std::string reason = m_errors.text;
    release();
    throw ImageError(reason);
  }
  m_plain = m_cinfo.out_color_components == 1 || m_cinfo.out_color_components == 3;
  m_shape.width = m_cinfo.output_width;
  m_shape.height = m_cinfo.output_height;
  m_shape.format = m_cinfo.out_color_components == 1 ? PixelFormat::Grey8 : PixelFormat::Rgb24;
  m_shape.dpi = DotsPerInch(m_cinfo);
  m_shape.rowsInOrder = true;
  m_shape.rowsAhead = kRowsPerReport;
  try {
    ReadMetadata(m_cinfo, m_errors, m_shape.metadata);
  } catch (...) {
    release();
    throw;
  }
  // A file whose only resolution is in its EXIF block still has one.
  if (m_shape.dpi == 0 && m_shape.metadata.resolution.known()) {
    m_shape.dpi = static_cast<int>(m_shape.metadata.resolution.xPerInch() + 0.5);
  }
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

JpegEncoding PlainJpegDecoder::encoding() const {
  JpegEncoding encoding;
  const jpeg_component_info& first = m_cinfo.comp_info[0];
  const JQUANT_TBL* table = first.quant_tbl_no >= 0 && first.quant_tbl_no < NUM_QUANT_TBLS
                                ? m_cinfo.quant_tbl_ptrs[first.quant_tbl_no]
                                : nullptr;
  if (table != nullptr) {
    std::uint16_t steps[DCTSIZE2];
    for (int i = 0; i < DCTSIZE2; ++i) steps[i] = table->quantval[i];
    encoding.quality = EstimateJpegQuality(steps);
  }
  encoding.horizontalSampling = first.h_samp_factor;
  encoding.verticalSampling = first.v_samp_factor;
  encoding.rgbColour = m_cinfo.jpeg_color_space == JCS_RGB;
  return encoding;
}

void PlainJpegDecoder::decodeInto(const RowBuffer& rows) {
  if (!ReadRows(m_cinfo, m_errors, rows)) throw ImageError(m_errors.text);
}

}  // namespace imageio
}  // namespace nuv
