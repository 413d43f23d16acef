// Encoding grey and RGB pages as JPEG, straight from the caller's rows:
// into files with the settings of Leptonica's writer (baseline, Huffman
// tables not optimised, 2x2 chroma subsampling), and into memory with the
// settings of a stream being replaced; both with the page's resolution,
// EXIF block and colour profile.
#include <cstdlib>

#include "ExifBlock.h"
#include "JpegCodec.h"
#include "MetadataRules.h"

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

// What goes into the file besides the pixels, made before libjpeg starts
// (nothing with a destructor may be made where it can jump back).
struct JpegMarkers {
  std::vector<std::uint8_t> exifSegment;  // "Exif\0\0" and the block; empty for none
  const std::vector<std::uint8_t>* profile = nullptr;
  std::uint8_t densityUnit = 0;  // 0: none, 1: per inch, 2: per centimetre
  UINT16 xDensity = 1;
  UINT16 yDensity = 1;
};

constexpr unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
// The most a marker segment holds.
constexpr std::size_t kMaxSegmentBytes = 65533;

bool FitsDensity(double value) {
  return value >= 0.5 && value < 65535.5;
}

// The JFIF density in the file's own unit where JFIF has it (per metre
// becomes per inch); the EXIF block as the page's file had it but for its
// thumbnail of the picture before, or one saying the orientation of a
// page whose file said it elsewhere.
JpegMarkers MarkersFor(const PageShape& shape) {
  JpegMarkers markers;
  const Resolution resolution = ResolutionToWrite(shape, false);
  if (resolution.known()) {
    const bool perCentimetre = resolution.unit == ResolutionUnit::Centimetre;
    const double x = perCentimetre ? resolution.x : resolution.xPerInch();
    const double y = perCentimetre ? resolution.y : resolution.yPerInch();
    if (FitsDensity(x) && FitsDensity(y)) {
      markers.densityUnit = perCentimetre ? 2 : 1;
      markers.xDensity = static_cast<UINT16>(x + 0.5);
      markers.yDensity = static_cast<UINT16>(y + 0.5);
    }
  }
  std::vector<std::uint8_t> block = ExifWithoutThumbnail(shape.metadata.exif);
  if (block.empty() && shape.metadata.orientation != Orientation::TopLeft) {
    block = ExifForOrientation(shape.metadata.orientation);
  }
  if (!block.empty() && block.size() + sizeof kExifHeader <= kMaxSegmentBytes) {
    markers.exifSegment.assign(kExifHeader, kExifHeader + sizeof kExifHeader);
    markers.exifSegment.insert(markers.exifSegment.end(), block.begin(), block.end());
  }
  if (!shape.metadata.iccProfile.empty()) markers.profile = &shape.metadata.iccProfile;
  return markers;
}

bool WriteImage(jpeg_compress_struct& cinfo, JpegErrors& errors, const JpegDestination& destination,
                const PageView& page, const JpegEncoding& encoding, const JpegMarkers& markers) {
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
  if (markers.densityUnit != 0) {
    cinfo.density_unit = markers.densityUnit;
    cinfo.X_density = markers.xDensity;
    cinfo.Y_density = markers.yDensity;
  }
  jpeg_set_quality(&cinfo, encoding.quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  if (!markers.exifSegment.empty()) {
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, markers.exifSegment.data(),
                      static_cast<unsigned int>(markers.exifSegment.size()));
  }
  if (markers.profile != nullptr) {
    jpeg_write_icc_profile(&cinfo, markers.profile->data(),
                           static_cast<unsigned int>(markers.profile->size()));
  }
  std::uint32_t available = page.awaitRows ? 0 : page.shape.height;
  while (cinfo.next_scanline < cinfo.image_height) {
    if (cinfo.next_scanline >= available) {
      available = page.awaitRows(cinfo.next_scanline + 1, cinfo.next_scanline);
    }
    // libjpeg takes rows as writable but only reads them.
    JSAMPROW row = const_cast<JSAMPROW>(page.row(cinfo.next_scanline));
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
  const JpegMarkers markers = MarkersFor(page.shape);
  bool written = false;
  try {
    written = WriteImage(cinfo, errors, destination, page, encoding, markers);
  } catch (...) {  // from awaitRows, between libjpeg's calls
    jpeg_destroy_compress(&cinfo);
    throw;
  }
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
  const JpegMarkers markers = MarkersFor(page.shape);
  const bool written = WriteImage(cinfo, errors, destination, page, encoding, markers);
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
