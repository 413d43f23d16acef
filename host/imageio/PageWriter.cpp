// Encoding pages into files.  Each page is encoded from a Leptonica image
// made for the purpose and dropped right after, so a document of many pages
// costs the memory of one.
#include <leptonica/allheaders.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "CodecSession.h"
#include "ImageIO.h"
#include "JpegCodec.h"
#include "LeptonicaPix.h"
#include "PixConversion.h"
#include "PngCodec.h"

namespace nuv {
namespace imageio {
namespace {

constexpr l_int32 kJpegQuality = 92;
constexpr l_int32 kWebpQuality = 90;

// Fewer, larger writes: a page is megabytes.
constexpr std::size_t kWriteBufferBytes = 1024 * 1024;

// Encodes one page into an open stream; non-zero on failure (Leptonica's
// convention).
l_ok encodeToStream(FILE* stream, PIX* pix, FileFormat format) {
  switch (format) {
    case FileFormat::Pnm:
      return pixWriteStreamPnm(stream, pix);
    case FileFormat::Bmp:
      return pixWriteStreamBmp(stream, pix);
    case FileFormat::Gif:
      return pixWriteStreamGif(stream, pix);
    case FileFormat::Webp:
      return pixWriteStreamWebP(stream, pix, kWebpQuality, 0);
    case FileFormat::Jp2:
      return pixWriteStreamJp2k(stream, pix, 0, 0, L_JP2_CODEC, 0, 0);
    case FileFormat::Png:
    case FileFormat::Jpeg:
    case FileFormat::Tiff:
      break;
  }
  return 1;
}

PixPtr pixOfPage(const std::string& path, const PageView& page) {
  try {
    return pixFromRows(page);
  } catch (const ImageError& error) {
    throw ImageError(path + ": " + error.what());
  }
}

[[noreturn]] void failToEncode(const std::string& path, FileFormat format,
                               const std::string& reason) {
  throw ImageError(path + ": cannot encode " + formatLabel(format) +
                   (reason.empty() ? std::string() : " (" + reason + ")"));
}

// PNG and JPEG from the rows themselves; the other formats through a
// Leptonica image made in one pass, under the codec lock.
void encodePage(FILE* stream, const std::string& path, const PageView& page, FileFormat format,
                const WriteOptions& options) {
  if (format == FileFormat::Png || format == FileFormat::Jpeg) {
    try {
      if (format == FileFormat::Png) {
        encodePng(stream, page, options.pngLevel);
      } else {
        encodeJpeg(stream, page, kJpegQuality);
      }
    } catch (const ImageError& error) {
      failToEncode(path, format, error.what());
    }
    return;
  }
  const PixPtr pix = pixOfPage(path, page);
  CodecSession session;
  if (encodeToStream(stream, pix.get(), format) != 0) failToEncode(path, format, session.reason());
}

// Writes a single-page format through a stream of our own, so that a full
// disk shows up in the stream's error state and its closing.
void writeSinglePage(const std::string& path, const PageView& page, FileFormat format,
                     const WriteOptions& options) {
  FILE* stream = std::fopen(path.c_str(), "wb");
  if (stream == nullptr) throw ImageError(path + ": cannot create: " + std::strerror(errno));
  std::setvbuf(stream, nullptr, _IOFBF, kWriteBufferBytes);
  try {
    encodePage(stream, path, page, format, options);
  } catch (...) {
    std::fclose(stream);
    throw;
  }
  const bool flushed = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  const int flushError = errno;
  const bool closed = std::fclose(stream) == 0;
  if (!flushed || !closed) {
    throw ImageError(path + ": write failed: " + std::strerror(flushed ? errno : flushError));
  }
}

// TIFF pages are appended by name: libtiff finds the end of the chain.
void writeTiffPage(const std::string& path, const PageView& page, bool first,
                   TiffCompression compression) {
  const PixPtr pix = pixOfPage(path, page);
  const l_int32 scheme = compression == TiffCompression::Lzw ? IFF_TIFF_LZW : IFF_TIFF_ZIP;
  CodecSession session;
  if (pixWriteTiff(path.c_str(), pix.get(), scheme, first ? "w" : "a") != 0) {
    const std::string reason = session.reason();
    throw ImageError(path + ": cannot write TIFF page" +
                     (reason.empty() ? std::string() : " (" + reason + ")"));
  }
}

}  // namespace

PageView viewOf(const Page& page) {
  PageView view;
  view.shape.width = page.width;
  view.shape.height = page.height;
  view.shape.format = page.format;
  view.shape.dpi = page.dpi;
  view.rows = page.pixels.data();
  view.stride = page.rowBytes();
  return view;
}

PageWriter::PageWriter(std::string path, FileFormat format, const WriteOptions& options)
    : m_path(std::move(path)), m_format(format), m_options(options) {}

void PageWriter::append(const Page& page) {
  append(viewOf(page));
}

void PageWriter::append(const PageView& page) {
  if (m_pagesWritten > 0 && !holdsSeveralPages(m_format)) {
    throw ImageError(m_path + ": " + formatLabel(m_format) +
                     " holds one page only; write several pages as TIFF");
  }
  if (page.shape.width == 0 || page.shape.height == 0) {
    throw ImageError(m_path + ": cannot write an empty page");
  }
  if (m_options.pngLevel < 0 || m_options.pngLevel > 9) {
    throw ImageError(m_path + ": PNG level " + std::to_string(m_options.pngLevel) +
                     " is not one of 0..9");
  }
  try {
    if (m_format == FileFormat::Tiff) {
      writeTiffPage(m_path, page, m_pagesWritten == 0, m_options.tiffCompression);
    } else {
      writeSinglePage(m_path, page, m_format, m_options);
    }
  } catch (const std::bad_alloc&) {
    throw ImageError(m_path + ": out of memory for encoding the page");
  }
  ++m_pagesWritten;
}

void writePages(const std::string& path, const std::vector<Page>& pages, FileFormat format,
                const WriteOptions& options) {
  if (pages.empty()) throw ImageError(path + ": no pages to write");
  PageWriter writer(path, format, options);
  for (const Page& page : pages) writer.append(page);
}

}  // namespace imageio
}  // namespace nuv
