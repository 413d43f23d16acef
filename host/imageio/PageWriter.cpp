// Encoding pages into files: PNG, JPEG and TIFF straight from the rows,
// the other formats from a Leptonica image made for the page and dropped
// right after, so a document of many pages costs the memory of one.
#include <leptonica/allheaders.h>
#include <webp/encode.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "BilevelPage.h"
#include "CodecSession.h"
#include "ImageIO.h"
#include "JpegCodec.h"
#include "LeptonicaPix.h"
#include "MetadataRules.h"
#include "PixConversion.h"
#include "PngCodec.h"
#include "ReplacementFile.h"
#include "TiffCodec.h"
#include "WebpMetadata.h"

namespace nuv {
namespace imageio {
namespace {

constexpr l_int32 kJpegQuality = 92;
constexpr l_int32 kWebpQuality = 90;

// Fewer, larger writes: a page is megabytes.
constexpr std::size_t kWriteBufferBytes = 1024 * 1024;

[[noreturn]] void failToEncode(const std::string& path, FileFormat format,
                               const std::string& reason) {
  throw ImageError(path + ": cannot encode " + FormatLabel(format) +
                   (reason.empty() ? std::string() : " (" + reason + ")"));
}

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
      break;
    case FileFormat::Jp2:
      return pixWriteStreamJp2k(stream, pix, 0, 0,
                                options.jp2Codestream ? L_J2K_CODEC : L_JP2_CODEC, 0, 0);
    case FileFormat::Png:
      return pixWriteStreamPng(stream, pix, 0);
    case FileFormat::Jpeg:
      return pixWriteStreamJpeg(stream, pix, kJpegQuality, 0);
    case FileFormat::Tiff:
      break;
  }
  return 1;
}

// A 1-bit page in a format other than TIFF, upright: 1-bit where the
// format has it (PNG, PNM, BMP, GIF), else grey.
void EncodeBilevel(FILE* stream, const std::string& path, const PageView& page, FileFormat format,
                   const WriteOptions& options) {
  const BilevelPage& bilevel = *page.shape.metadata.bilevel;
  PixPtr pix;
  try {
    pix = UprightPixOf(bilevel, page.shape.metadata.orientation);
  } catch (const ImageError& error) {
    throw ImageError(path + ": " + error.what());
  }
  const Resolution resolution = ResolutionToWrite(page.shape, true);
  if (resolution.known()) {
    pixSetResolution(pix.get(), static_cast<l_int32>(resolution.xPerInch() + 0.5),
                     static_cast<l_int32>(resolution.yPerInch() + 0.5));
  }
  // A PNM asked to be grey or colour (.pgm, .ppm) gets the page in grey;
  // a bilevel one (.pbm) is the page as it is.
  WriteOptions settings = options;
  if (format == FileFormat::Pnm) {
    if (options.pnmKind == PnmKind::Grey || options.pnmKind == PnmKind::Colour) {
      PIX* grey = pixConvert1To8(nullptr, pix.get(), 255, 0);
      if (grey == nullptr) failToEncode(path, format, "out of memory");
      pix.reset(grey);
    } else {
      settings.pnmKind = PnmKind::AsPage;
    }
  }
  CodecSession session;
  if (EncodeToStream(stream, pix.get(), format, settings) != 0) {
    failToEncode(path, format, session.reason());
  }
}

PixPtr PixOfPage(const std::string& path, const PageView& page) {
  try {
    return PixFromRows(page);
  } catch (const ImageError& error) {
    throw ImageError(path + ": " + error.what());
  }
}

// The encoder's own word for a page beyond the format's size is only that
// it failed; this says why, before the page is copied for it.
void CheckFitsWebp(const std::string& path, const PageView& page) {
  if (page.shape.width <= WEBP_MAX_DIMENSION && page.shape.height <= WEBP_MAX_DIMENSION) return;
  failToEncode(path, FileFormat::Webp,
               std::to_string(page.shape.width) + "x" + std::to_string(page.shape.height) +
                   ": WebP holds at most " + std::to_string(WEBP_MAX_DIMENSION) +
                   " pixels across and down");
}

// WebP in memory first, for the colour profile to go in its ICCP chunk.
void EncodeWebp(FILE* stream, const std::string& path, const PageView& page, PIX* pix) {
  const std::vector<std::uint8_t>& profile = page.shape.metadata.iccProfile;
  l_uint8* bytes = nullptr;
  std::size_t size = 0;
  {
    CodecSession session;
    if (pixWriteMemWebP(&bytes, &size, pix, kWebpQuality, 0) != 0 || bytes == nullptr) {
      failToEncode(path, FileFormat::Webp, session.reason());
    }
  }
  std::vector<std::uint8_t> file;
  try {
    file.assign(bytes, bytes + size);
  } catch (...) {
    lept_free(bytes);
    throw;
  }
  lept_free(bytes);
  // WebP holds colour only: a grey page's profile has no place there.
  if (!profile.empty() && page.shape.format == PixelFormat::Rgb24) {
    try {
      file = WithWebpIccProfile(file, profile);
    } catch (const ImageError& error) {
      failToEncode(path, FileFormat::Webp, error.what());
    }
  }
  if (std::fwrite(file.data(), 1, file.size(), stream) != file.size()) {
    throw ImageError(path + ": cannot write: " + std::strerror(errno != 0 ? errno : EIO));
  }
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
  if (format == FileFormat::Webp) CheckFitsWebp(path, page);
  const PixPtr pix = PixOfPage(path, page);
  if (format == FileFormat::Webp) {
    EncodeWebp(stream, path, page, pix.get());
    return;
  }
  CodecSession session;
  if (EncodeToStream(stream, pix.get(), format, options) != 0) {
    failToEncode(path, format, session.reason());
  }
}

// Some codecs report a failed write as success: the stream's error state
// is the word that counts.
void CheckStream(FILE* stream, const std::string& path, int writeError) {
  if (std::ferror(stream) == 0 && writeError == 0) return;
  throw ImageError(path + ": cannot write: " + std::strerror(writeError != 0 ? writeError : EIO));
}

FILE* OpenByName(const std::string& name) {
  FILE* stream = std::fopen(name.c_str(), "w+b");
  if (stream == nullptr) throw ImageError(name + ": cannot create: " + std::strerror(errno));
  std::setvbuf(stream, nullptr, _IOFBF, kWriteBufferBytes);
  return stream;
}

}  // namespace

void PageWriter::encodeInto(FILE* stream, const PageView& page) {
  const bool bilevel = page.rows == nullptr;
  if (page.awaitRows && m_format != FileFormat::Jpeg && m_format != FileFormat::Tiff &&
      m_format != FileFormat::Png) {
    page.awaitRows(page.shape.height, 0);
  }
  if (m_format != FileFormat::Tiff) {
    if (bilevel) {
      EncodeBilevel(stream, m_name, page, m_format, m_options);
    } else {
      EncodePage(stream, m_name, page, m_format, m_options);
    }
    return;
  }
  try {
    if (!m_tiff) m_tiff = std::make_unique<TiffDocumentEncoder>(stream, m_options.tiffCompression);
    if (bilevel) {
      m_tiff->appendBilevel(*page.shape.metadata.bilevel, page.shape);
    } else {
      m_tiff->append(page);
    }
  } catch (const ImageError& error) {
    throw ImageError(m_name + ": cannot write TIFF page (" + error.what() + ")");
  }
}

// By name, a TIFF file stays open from its first page to the writer's end,
// flushed after every page, so that it is complete after each; a file of
// another format is opened for its page and closed after it.
void PageWriter::appendByName(const PageView& page) {
  if (m_format == FileFormat::Tiff) {
    if (m_ownStream == nullptr) m_ownStream = OpenByName(m_name);
    encodeInto(m_ownStream, page);
    if (std::fflush(m_ownStream) != 0 || std::ferror(m_ownStream) != 0) {
      throw ImageError(m_name + ": cannot write: " + std::strerror(errno != 0 ? errno : EIO));
    }
    return;
  }
  FILE* stream = OpenByName(m_name);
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
  view.shape.metadata = page.metadata;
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

PageWriter::~PageWriter() {
  m_tiff.reset();
  if (m_ownStream != nullptr) std::fclose(m_ownStream);
}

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
  if (page.rows == nullptr && !page.shape.metadata.bilevel) {
    throw ImageError(m_name + ": a page without rows to write");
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
