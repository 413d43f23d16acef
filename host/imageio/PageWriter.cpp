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
#include "LeptonicaPix.h"
#include "PixConversion.h"

namespace nuv {
namespace imageio {
namespace {

constexpr l_int32 kJpegQuality = 92;
constexpr l_int32 kWebpQuality = 90;

// Encodes one page into an open stream; non-zero on failure (Leptonica's
// convention).
l_ok encodeToStream(FILE* stream, PIX* pix, FileFormat format) {
  switch (format) {
    case FileFormat::Png:
      return pixWriteStreamPng(stream, pix, 0.0f);
    case FileFormat::Jpeg:
      return pixWriteStreamJpeg(stream, pix, kJpegQuality, 0);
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
    case FileFormat::Tiff:
      break;
  }
  return 1;
}

// Writes a single-page format through a stream of our own, so that a full
// disk shows up in the stream's error state and its closing.
void writeSinglePage(const std::string& path, PIX* pix, FileFormat format) {
  CodecSession session;
  FILE* stream = std::fopen(path.c_str(), "wb");
  if (stream == nullptr) throw ImageError(path + ": cannot create: " + std::strerror(errno));
  const bool encoded = encodeToStream(stream, pix, format) == 0;
  const bool flushed = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  const int flushError = errno;
  const bool closed = std::fclose(stream) == 0;
  if (!encoded) {
    const std::string reason = session.reason();
    throw ImageError(path + ": cannot encode " + formatLabel(format) +
                     (reason.empty() ? std::string() : " (" + reason + ")"));
  }
  if (!flushed || !closed) {
    throw ImageError(path + ": write failed: " + std::strerror(flushed ? errno : flushError));
  }
}

// TIFF pages are appended by name: libtiff finds the end of the chain.
void writeTiffPage(const std::string& path, PIX* pix, bool first) {
  CodecSession session;
  if (pixWriteTiff(path.c_str(), pix, IFF_TIFF_ZIP, first ? "w" : "a") != 0) {
    const std::string reason = session.reason();
    throw ImageError(path + ": cannot write TIFF page" +
                     (reason.empty() ? std::string() : " (" + reason + ")"));
  }
}

}  // namespace

PageWriter::PageWriter(std::string path, FileFormat format)
    : m_path(std::move(path)), m_format(format) {}

void PageWriter::append(const Page& page) {
  if (m_pagesWritten > 0 && !holdsSeveralPages(m_format)) {
    throw ImageError(m_path + ": " + formatLabel(m_format) +
                     " holds one page only; write several pages as TIFF");
  }
  if (page.width == 0 || page.height == 0)
    throw ImageError(m_path + ": cannot write an empty page");
  PixPtr pix;
  try {
    pix = pixFromPage(page);
  } catch (const ImageError& error) {
    throw ImageError(m_path + ": " + error.what());
  }
  if (m_format == FileFormat::Tiff) {
    writeTiffPage(m_path, pix.get(), m_pagesWritten == 0);
  } else {
    writeSinglePage(m_path, pix.get(), m_format);
  }
  ++m_pagesWritten;
}

void writePages(const std::string& path, const std::vector<Page>& pages, FileFormat format) {
  if (pages.empty()) throw ImageError(path + ": no pages to write");
  PageWriter writer(path, format);
  for (const Page& page : pages) writer.append(page);
}

}  // namespace imageio
}  // namespace nuv
