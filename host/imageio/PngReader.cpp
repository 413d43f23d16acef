// Decoding plain PNG files straight into the caller's rows.  libpng leaves
// through longjmp on errors, so every step that may fail runs in a function
// of its own that sets the jump target and holds nothing with a destructor.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ExifBlock.h"
#include "PngCodec.h"
#include "PngProfileChunk.h"

namespace nuv {
namespace imageio {
namespace {

// Large reads: a page's compressed data is megabytes long.
constexpr std::size_t kReadBufferBytes = 256 * 1024;

bool ReadInfo(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}

bool ReadImage(png_structp png, png_infop info, png_bytepp rowPointers) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  png_read_image(png, rowPointers);
  // The chunks behind the image data are checked too, as a full read does.
  png_read_end(png, nullptr);
  return true;
}

// Rows of a file that is not interlaced, a band at a time, so that the
// caller hears of each band between libpng's calls.
bool StartRows(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_update_info(png, info);
  return true;
}

bool ReadRowBand(png_structp png, png_bytepp rowPointers, png_uint_32 count) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_rows(png, rowPointers, nullptr, count);
  return true;
}

bool FinishRows(png_structp png) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_end(png, nullptr);
  return true;
}

// Leptonica's conversion of pixels per metre, kept so that both ways of
// reading give a page the same resolution.
int DotsPerInch(png_uint_32 pixelsPerMetre) {
  return static_cast<int>(static_cast<double>(static_cast<float>(pixelsPerMetre)) / 39.37 + 0.5);
}

// pHYs in pixels per metre (one with an unknown unit gives only the aspect
// ratio, which is no resolution), the iCCP chunk's profile, and the orientation of an eXIf
// chunk that comes before the image data.
void ReadMetadata(png_structp png, png_infop info, PageMetadata& metadata) {
  png_uint_32 x = 0;
  png_uint_32 y = 0;
  int unit = PNG_RESOLUTION_UNKNOWN;
  if (png_get_pHYs(png, info, &x, &y, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
    metadata.resolution.x = x;
    metadata.resolution.y = y;
    metadata.resolution.unit = ResolutionUnit::Metre;
    if (!metadata.resolution.known()) metadata.resolution = Resolution();
  }
  png_unknown_chunkp chunks = nullptr;
  const int count = png_get_unknown_chunks(png, info, &chunks);
  for (int i = 0; i < count; ++i) {
    if (std::memcmp(chunks[i].name, "iCCP", 4) == 0 && chunks[i].data != nullptr) {
      metadata.iccProfile = ProfileFromIccpChunk(chunks[i].data, chunks[i].size);
      break;
    }
  }
  png_uint_32 exifBytes = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exifBytes, &exif) != 0 && exif != nullptr) {
    metadata.orientation = ReadExifFacts(exif, exifBytes).orientation;
  }
}

}  // namespace

// The largest width and height the format allows (2^31 - 1).
constexpr png_uint_32 kLargestPngDimension = 0x7FFFFFFF;

PlainPngDecoder::PlainPngDecoder(const std::string& path) {
  m_file = std::fopen(path.c_str(), "rb");
  if (m_file == nullptr) throw ImageError(std::strerror(errno));
  std::setvbuf(m_file, nullptr, _IOFBF, kReadBufferBytes);
  m_png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &m_failure, StorePngFailure, IgnorePngWarning);
  if (m_png != nullptr) m_info = png_create_info_struct(m_png);
  if (m_info == nullptr) {
    release();
    throw ImageError("out of memory");
  }
  png_init_io(m_png, m_file);
  // libpng's own default refuses rows wider than a million pixels, as
  // "Invalid IHDR data"; any size the format allows is read, and the
  // pixel limit that follows decides what is too large.
  png_set_user_limits(m_png, kLargestPngDimension, kLargestPngDimension);
  // The colour profile comes as it is, not as libpng judges it.
  png_set_keep_unknown_chunks(m_png, PNG_HANDLE_CHUNK_ALWAYS,
                              reinterpret_cast<png_const_bytep>("iCCP"), 1);
  if (!ReadInfo(m_png, m_info)) {
    release();
    throw ImageError(m_failure.text);
  }
  const int depth = png_get_bit_depth(m_png, m_info);
  const int colourType = png_get_color_type(m_png, m_info);
  const bool transparent = png_get_valid(m_png, m_info, PNG_INFO_tRNS) != 0;
  m_plain = depth == 8 && !transparent &&
            (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_RGB);
  m_shape.width = png_get_image_width(m_png, m_info);
  m_shape.height = png_get_image_height(m_png, m_info);
  m_shape.format = colourType == PNG_COLOR_TYPE_RGB ? PixelFormat::Rgb24 : PixelFormat::Grey8;
  m_shape.dpi = DotsPerInch(png_get_x_pixels_per_meter(m_png, m_info));
  if (png_get_interlace_type(m_png, m_info) == PNG_INTERLACE_NONE) {
    m_shape.rowsInOrder = true;
    m_shape.rowsAhead = kRowsPerReport;
  }
  try {
    ReadMetadata(m_png, m_info, m_shape.metadata);
  } catch (...) {
    release();
    throw;
  }
}

PlainPngDecoder::~PlainPngDecoder() {
  release();
}

void PlainPngDecoder::release() noexcept {
  if (m_png != nullptr)
    png_destroy_read_struct(&m_png, m_info != nullptr ? &m_info : nullptr, nullptr);
  if (m_file != nullptr) std::fclose(m_file);
  m_png = nullptr;
  m_info = nullptr;
  m_file = nullptr;
}

void PlainPngDecoder::decodeInto(const RowBuffer& rows) {
  if (!m_shape.rowsInOrder) {
    std::vector<png_bytep> rowPointers(m_shape.height);
    for (std::uint32_t y = 0; y < m_shape.height; ++y) rowPointers[y] = rows.rows + y * rows.stride;
    if (!ReadImage(m_png, m_info, rowPointers.data())) throw ImageError(m_failure.text);
    return;
  }
  if (!StartRows(m_png, m_info)) throw ImageError(m_failure.text);
  png_bytep rowPointers[kRowsPerReport];
  for (std::uint32_t first = 0; first < m_shape.height; first += kRowsPerReport) {
    const std::uint32_t count = std::min(kRowsPerReport, m_shape.height - first);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t y = first + i;
      rowPointers[i] = rows.rows + (rows.ringRows != 0 ? y % rows.ringRows : y) * rows.stride;
    }
    if (!ReadRowBand(m_png, rowPointers, count)) throw ImageError(m_failure.text);
    if (rows.rowsDone) rows.rowsDone(first + count);
  }
  // The chunks behind the image data are checked too, as a full read does.
  if (!FinishRows(m_png)) throw ImageError(m_failure.text);
}

}  // namespace imageio
}  // namespace nuv
