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
#include "ReplacementFile.h"

namespace nuv {
namespace imageio {
namespace {

constexpr l_int32 kJpegQuality = 92;
constexpr l_int32 kWebpQuality = 90;

// Fewer, larger writes: a page is megabytes.
constexpr std::size_t kWriteBufferBytes = 1024 * 1024;

// The image of the kind that a PNM file is asked to hold; null when
// Leptonica cannot make it.
PixPtr PixForPnm(PIX* pix, PnmKind kind) {
  const bool colour = pixGetDepth(pix) == 32;
  switch (kind) {
    case PnmKind::AsPage:
      return PixPtr(pixClone(pix));
    case PnmKind::Grey:
      return PixPtr(colour ? pixConvertRGBToGray(pix, 0.299f, 0.587f, 0.114f) : pixClone(pix));
    case PnmKind::Colour:
      return PixPtr(colour ? pixClone(pix) : pixConvert8To32(pix));
    case PnmKind::Bilevel: {
      const PixPtr grey(colour ? pixConvertRGBToGray(pix, 0.299f, 0.587f, 0.114f) : pixClone(pix));
      return PixPtr(grey ? pixThresholdToBinary(grey.get(), 128) : nullptr);
    }
  }
  return nullptr;
}

l_ok EncodePnm(FILE* stream, PIX* pix, PnmKind kind) {
  const PixPtr converted = PixForPnm(pix, kind);
  return converted ? pixWriteStreamPnm(stream, converted.get()) : 1;
}

// Encodes one page into an open stream; non-zero on failure (Leptonica's
// convention).
l_ok EncodeToStream(FILE* stream, PIX* pix, FileFormat format, const WriteOptions& options) {
  switch (format) {
    case FileFormat::Pnm:
      return EncodePnm(stream, pix, options.pnmKind);
    case FileFormat::Bmp:
      return pixWriteStreamBmp(stream, pix);
    case FileFormat::Gif:
      return pixWriteStreamGif(stream, pix);
    case FileFormat::Webp:
      return pixWriteStreamWebP(stream, pix, kWebpQuality, 0);
    case FileFormat::Jp2:
      return pixWriteStreamJp2k(stream, pix, 0, 0,
                                options.jp2Codestream ? L_J2K_CODEC : L_JP2_CODEC, 0, 0);
    case FileFormat::Png:
    case FileFormat::Jpeg:
    case FileFormat::Tiff:
      break;
  }
  return 1;
}

PixPtr PixOfPage(const std::string& path, const PageView& page) {
  try {
    return PixFromRows(page);
  } catch (const ImageError& error) {
    throw ImageError(path + ": " + error.what());
  }
}

[[noreturn]] void failToEncode(const std::string& path, FileFormat format,
                               const std::string& reason) {
  throw ImageError(path + ": cannot encode " + FormatLabel(format) +
                   (reason.empty() ? std::string() : " (" + reason + ")"));
}

// PNG and JPEG from the rows themselves; the other formats through a
// Leptonica image made in one pass, under the codec lock.
void EncodePage(FILE* stream, const std::string& path, const PageView& page, FileFormat format,
                const WriteOptions& options) {
  if (format == FileFormat::Png || format == FileFormat::Jpeg) {
    try {
      if (format == FileFormat::Png) {
        EncodePng(stream, page, options.pngLevel);
      } else {
        EncodeJpeg(stream, page, kJpegQuality);
      }
    } catch (const ImageError& error) {
      failToEncode(path, format, error.what());
    }
    return;
  }
  const PixPtr pix = PixOfPage(path, page);
  CodecSession session;
  if (EncodeToStream(stream, pix.get(), format, options) != 0) {
    failToEncode(path, format, session.reason());
  }
}

// TIFF pages go through Leptonica's stream writer, which hands every byte
// to the stream (so that a failed write shows in its error state) and adds
// a page to a stream that already holds some by reading their chain back.
void EncodeTiffPage(FILE* stream, const std::string& path, const PageView& page, bool first,
                    TiffCompression compression) {
  const PixPtr pix = PixOfPage(path, page);
  const l_int32 scheme = compression == TiffCompression::Lzw ? IFF_TIFF_LZW : IFF_TIFF_ZIP;
  CodecSession session;
  if (pixWriteStreamTiffWA(stream, pix.get(), scheme, first ? "w" : "a") != 0) {
    const std::string reason = session.reason();
    throw ImageError(path + ": cannot write TIFF page" +
                     (reason.empty() ? std::string() : " (" + reason + ")"));
  }
}

// Some codecs report a failed write as success: the stream's error state
// is the word that counts.
void CheckStream(FILE* stream, const std::string& path, int writeError) {
  if (std::ferror(stream) == 0 && writeError == 0) return;
  throw ImageError(path + ": cannot write: " + std::strerror(writeError != 0 ? writeError : EIO));
}

}  // namespace

void PageWriter::encodeInto(FILE* stream, const PageView& page) {
  if (m_format == FileFormat::Tiff) {
    EncodeTiffPage(stream, m_name, page, m_pagesWritten == 0, m_options.tiffCompression);
  } else {
    EncodePage(stream, m_name, page, m_format, m_options);
  }
}

// By name, the file is opened for the page and closed after it, complete;
// a TIFF page is added to the pages already there.
void PageWriter::appendByName(const PageView& page) {
  const bool adding = m_pagesWritten > 0;
  FILE* stream = std::fopen(m_name.c_str(), adding ? "r+b" : "w+b");
  if (stream == nullptr) throw ImageError(m_name + ": cannot create: " + std::strerror(errno));
  std::setvbuf(stream, nullptr, _IOFBF, kWriteBufferBytes);
  try {
    encodeInto(stream, page);
  } catch (...) {
    std::fclose(stream);
    throw;
  }
  const bool flushed = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  const int flushError = errno;
  const bool closed = std::fclose(stream) == 0;
  if (!flushed || !closed) {
    throw ImageError(m_name + ": cannot write: " + std::strerror(flushed ? errno : flushError));
  }
}

PageView ViewOf(const Page& page) {
  PageView view;
  view.shape.width = page.width;
  view.shape.height = page.height;
  view.shape.format = page.format;
  view.shape.dpi = page.dpi;
  view.rows = page.pixels.data();
  view.stride = page.rowBytes();
  return view;
}

void PageWriter::appendThroughFile(const PageView& page) {
  FILE* stream = m_file->stream();
  try {
    encodeInto(stream, page);
  } catch (const ImageError&) {
    // "No space left on device" says more than a codec's "write error".
    CheckStream(stream, m_name, m_file->writeError());
    throw;
  }
  CheckStream(stream, m_name, m_file->writeError());
}

PageWriter::PageWriter(std::string path, FileFormat format, const WriteOptions& options)
    : m_name(std::move(path)), m_format(format), m_options(options) {}

PageWriter::PageWriter(ReplacementFile& file, FileFormat format, const WriteOptions& options)
    : m_name(file.target()), m_format(format), m_options(options), m_file(&file) {}

void PageWriter::append(const Page& page) {
  append(ViewOf(page));
}

void PageWriter::append(const PageView& page) {
  if (m_pagesWritten > 0 && !HoldsSeveralPages(m_format)) {
    throw ImageError(m_name + ": " + FormatLabel(m_format) +
                     " holds one page only; write several pages as TIFF");
  }
  if (page.shape.width == 0 || page.shape.height == 0) {
    throw ImageError(m_name + ": cannot write an empty page");
  }
  if (m_options.pngLevel < 0 || m_options.pngLevel > 9) {
    throw ImageError(m_name + ": PNG level " + std::to_string(m_options.pngLevel) +
                     " is not one of 0..9");
  }
  try {
    if (m_file == nullptr) {
      appendByName(page);
    } else {
      appendThroughFile(page);
    }
  } catch (const std::bad_alloc&) {
    throw ImageError(m_name + ": out of memory for encoding the page");
  }
  ++m_pagesWritten;
}

void WritePages(const std::string& path, const std::vector<Page>& pages, FileFormat format,
                const WriteOptions& options) {
  if (pages.empty()) throw ImageError(path + ": no pages to write");
  PageWriter writer(path, format, options);
  for (const Page& page : pages) writer.append(page);
}

}  // namespace imageio
}  // namespace nuv
