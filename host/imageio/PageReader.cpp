// Counting and decoding the pages of a file: the header is read first, so
// that an oversized page is refused before any pixel memory is taken.
#include <leptonica/allheaders.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "CodecSession.h"
#include "ImageIO.h"
#include "JpegCodec.h"
#include "LeptonicaPix.h"
#include "PixConversion.h"
#include "PngCodec.h"
#include "TiffDirectoryChain.h"

namespace nuv {
namespace imageio {
namespace {

struct PageHeader {
  std::int64_t width = 0;
  std::int64_t height = 0;
  SourceKind kind{};
};

std::string pageLabel(int index) {
  return "page " + std::to_string(index + 1);
}

std::string decodeFailure(const std::string& path, FileFormat format, const std::string& reason) {
  std::string text = path + ": corrupt or truncated " + formatLabel(format) + " data";
  if (!reason.empty()) text += " (" + reason + ")";
  return text;
}

PageHeader readHeader(const std::string& path, FileFormat format, int index) {
  l_int32 width = 0;
  l_int32 height = 0;
  l_int32 bitsPerSample = 0;
  l_int32 samplesPerPixel = 0;
  l_int32 unused = 0;
  CodecSession session;
  const l_ok failed = format == FileFormat::Tiff
                          ? readHeaderTiff(path.c_str(), index, &width, &height, &bitsPerSample,
                                           &samplesPerPixel, &unused, &unused, &unused)
                          : pixReadHeader(path.c_str(), &unused, &width, &height, &bitsPerSample,
                                          &samplesPerPixel, &unused);
  if (failed != 0 || width <= 0 || height <= 0) {
    throw ImageError(decodeFailure(path, format, session.reason()));
  }
  PageHeader header;
  header.width = width;
  header.height = height;
  // CMYK files report four samples and decode to RGB.
  header.kind.grey = samplesPerPixel <= 2;
  return header;
}

// How many decimals the megapixels of a page and of the limit need to show
// that the page is the larger: one at least, six (a pixel) at most.
int decimalsToTellApart(double megapixels, double limitMegapixels) {
  for (int decimals = 1; decimals < 6; ++decimals) {
    char page[64];
    char limit[64];
    std::snprintf(page, sizeof page, "%.*f", decimals, megapixels);
    std::snprintf(limit, sizeof limit, "%.*f", decimals, limitMegapixels);
    if (std::strcmp(page, limit) != 0) return decimals;
  }
  return 6;
}

void checkPixelLimit(const std::string& path, int index, const PageHeader& header,
                     std::uint64_t limit) {
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height);
  if (pixels <= limit) return;
  const double megapixels = static_cast<double>(pixels) / 1e6;
  const double limitMegapixels = static_cast<double>(limit) / 1e6;
  const int decimals = decimalsToTellApart(megapixels, limitMegapixels);
  char text[200];
  std::snprintf(text, sizeof text, "%s is %lldx%lld (%.*f megapixels), more than the limit of %.*f",
                pageLabel(index).c_str(), static_cast<long long>(header.width),
                static_cast<long long>(header.height), decimals, megapixels, decimals,
                limitMegapixels);
  throw ImageError(path + ": " + text + " megapixels (see --pixel-limit)");
}

PixPtr decode(const std::string& path, FileFormat format, int index, const PageHeader& header) {
  CodecSession session;
  PixPtr pix(format == FileFormat::Tiff ? pixReadTiff(path.c_str(), index) : pixRead(path.c_str()));
  if (!pix) throw ImageError(decodeFailure(path, format, session.reason()));
  if (pixGetWidth(pix.get()) != header.width || pixGetHeight(pix.get()) != header.height) {
    throw ImageError(decodeFailure(path, format, "size differs from the header"));
  }
  return pix;
}

int countTiffPages(const std::string& path) {
  // Walking the chain first catches truncation that the codec passes over.
  const int chained = countTiffDirectories(path);
  l_int32 counted = 0;
  CodecSession session;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw ImageError(path + ": cannot open");
  const l_ok failed = tiffGetCount(file, &counted);
  std::fclose(file);
  if (failed != 0 || counted != chained) {
    throw ImageError(decodeFailure(path, FileFormat::Tiff, session.reason()));
  }
  return counted;
}

// Pages that need no normalising go from the file into the caller's rows
// without a Leptonica image; false for the kinds that do need it.
template <typename Decoder>
bool readPlain(const std::string& path, FileFormat format, const RowBufferSource& destination,
               PageShape& shape) {
  std::unique_ptr<Decoder> decoder;
  try {
    decoder = std::make_unique<Decoder>(path);
  } catch (const ImageError& error) {
    throw ImageError(decodeFailure(path, format, error.what()));
  }
  if (!decoder->plain()) return false;
  const RowBuffer rows = destination(decoder->shape());
  const std::size_t rowBytes = decoder->shape().width * bytesPerPixel(decoder->shape().format);
  if (rows.rows == nullptr || rows.stride < rowBytes) {
    throw ImageError(path + ": no room for the page's rows");
  }
  try {
    decoder->decodeInto(rows);
  } catch (const ImageError& error) {
    throw ImageError(decodeFailure(path, format, error.what()));
  }
  shape = decoder->shape();
  return true;
}

bool readDirectly(const std::string& path, FileFormat format, const RowBufferSource& destination,
                  PageShape& shape) {
  switch (format) {
    case FileFormat::Png:
      return readPlain<PlainPngDecoder>(path, format, destination, shape);
    case FileFormat::Jpeg:
      return readPlain<PlainJpegDecoder>(path, format, destination, shape);
    default:
      return false;
  }
}

}  // namespace

int countPages(const std::string& path) {
  const FileFormat format = detectFileFormat(path);
  return format == FileFormat::Tiff ? countTiffPages(path) : 1;
}

PageShape readPageInto(const std::string& path, int index, const ReadOptions& options,
                       const RowBufferSource& destination) {
  const FileFormat format = detectFileFormat(path);
  const int pages = format == FileFormat::Tiff ? countTiffPages(path) : 1;
  if (index < 0 || index >= pages) {
    throw ImageError(path + ": has no " + pageLabel(index) + " (it has " + std::to_string(pages) +
                     (pages == 1 ? " page)" : " pages)"));
  }
  const PageHeader header = readHeader(path, format, index);
  checkPixelLimit(path, index, header, options.pixelLimit);
  PageShape shape;
  if (readDirectly(path, format, destination, shape)) return shape;
  const PixPtr pix = decode(path, format, index, header);
  try {
    return copyPixInto(pix.get(), header.kind, destination);
  } catch (const ImageError& error) {
    throw ImageError(path + ": " + pageLabel(index) + ": " + error.what());
  }
}

Page readPage(const std::string& path, int index, const ReadOptions& options) {
  Page page;
  readPageInto(path, index, options, [&page](const PageShape& shape) {
    page = makePage(shape.width, shape.height, shape.format, shape.dpi);
    return RowBuffer{page.pixels.data(), page.rowBytes()};
  });
  return page;
}

}  // namespace imageio
}  // namespace nuv
