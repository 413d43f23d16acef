// Image files as decoded pages: 8-bit grey or 24-bit RGB rows plus the
// resolution, read from and written to the usual raster formats.
//
// Every page is normalised on reading, whatever the file holds:
//   1 bit               grey, 0 and 255 (a set bit is black)
//   2 or 4 bit grey     grey, the levels spread over 0..255
//   16 bit per sample   8 bit, the high byte of each sample
//   palette             grey if every palette entry is grey, RGB otherwise
//   grey + alpha        grey, composited over white
//   RGBA                RGB, composited over white
//   CMYK                RGB
// The resolution (dots per inch, horizontal) is kept; 0 means the file
// gives none.
//
// Errors are reported by throwing ImageError, whose text names the file and
// the reason.  Codec chatter on standard error is captured per thread while
// a codec runs and folded into those texts: the first codec call replaces
// the process's `stderr` stream by one that hands what a codec thread writes
// to that thread's capture and passes everything else straight to file
// descriptor 2, so other threads keep writing to standard error as usual.
//
// Files of different pages may be read and written on several threads at
// once.  8-bit grey and RGB PNG files, grey and colour JPEG files and the
// 8-bit grey and RGB pages of TIFF files (in strips, upright) are read
// through libpng, libjpeg and libtiff directly, straight into the caller's
// rows and fully in parallel; the other formats and kinds go through
// Leptonica, one call at a time process-wide.  The pages of a TIFF file are
// found by one walk of its chain of directories, kept while the file stays
// the same, so that reading a long document page by page costs the same
// per page as reading a short one.
#ifndef NUV_HOST_IMAGEIO_IMAGEIO_H
#define NUV_HOST_IMAGEIO_IMAGEIO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nuv {
namespace imageio {

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class PixelFormat { Grey8, Rgb24 };

// Bytes per pixel: 1 or 3.
std::size_t BytesPerPixel(PixelFormat format);

// One decoded page.  Rows are packed, top row first, width x BytesPerPixel
// bytes each; RGB pixels are stored red, green, blue.
struct Page {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat format = PixelFormat::Grey8;
  int dpi = 0;
  std::vector<std::uint8_t> pixels;

  std::size_t rowBytes() const { return width * BytesPerPixel(format); }
  std::uint8_t* row(std::uint32_t y) { return pixels.data() + y * rowBytes(); }
  const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + y * rowBytes(); }
};

// A zero-filled page; throws ImageError when its size does not fit memory.
Page MakePage(std::uint32_t width, std::uint32_t height, PixelFormat format, int dpi);

enum class FileFormat { Png, Jpeg, Tiff, Pnm, Bmp, Gif, Webp, Jp2 };

// Lower-case short name: "png", "jpeg", "tiff", "pnm", "bmp", "gif", "webp", "jp2".
const char* FormatName(FileFormat format);

// Name for messages: "PNG", "JPEG", "TIFF", "PNM", "BMP", "GIF", "WebP", "JPEG 2000".
const char* FormatLabel(FileFormat format);

// The format a name such as "png", "JPG", "tif", "pgm" or "jp2" stands for.
std::optional<FileFormat> ParseFormatName(const std::string& name);

// The extension of the path's last part, in lower case and without the
// dot; empty when there is none (a leading dot starts none).
std::string ExtensionOf(const std::string& path);

// The format that the extension of a path asks for, if it names one.
std::optional<FileFormat> FormatForExtension(const std::string& path);

// True for formats that hold several pages in one file (TIFF).
bool HoldsSeveralPages(FileFormat format);

// The format of a file, found from its contents.  Throws ImageError for a
// missing, unreadable or empty file and for a kind of file that is not read.
FileFormat DetectFileFormat(const std::string& path);

constexpr std::uint64_t kDefaultPixelLimit = 200'000'000;

struct ReadOptions {
  // Pages with more pixels are refused before anything is decoded.
  std::uint64_t pixelLimit = kDefaultPixelLimit;
};

// Number of pages in a file (1 for single-page formats).  Throws ImageError,
// also when a TIFF's chain of pages runs past the end of the file.
int CountPages(const std::string& path);

// Reads and normalises page `index` (0-based).
Page ReadPage(const std::string& path, int index, const ReadOptions& options = ReadOptions());

// What a page is, before its pixels are in place.
struct PageShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat format = PixelFormat::Grey8;
  int dpi = 0;
};

// Rows of a page in memory that the caller owns: `height` rows `stride`
// bytes apart, each with width x BytesPerPixel bytes of pixels.
struct RowBuffer {
  std::uint8_t* rows = nullptr;
  std::size_t stride = 0;
};

// Called once per page with the page's shape, on the reading thread; returns
// where the rows go (stride at least width x BytesPerPixel).  May throw; the
// exception leaves ReadPageInto as it is.
using RowBufferSource = std::function<RowBuffer(const PageShape&)>;

// Reads page `index` like ReadPage, but decodes straight into the rows that
// `destination` hands out, so that a page reaches its final memory in one
// pass.  Returns the page's shape.  When it throws, rows already handed out
// may hold part of the page.
PageShape ReadPageInto(const std::string& path, int index, const ReadOptions& options,
                       const RowBufferSource& destination);

// A page in memory that the caller owns, for writing.
struct PageView {
  PageShape shape;
  const std::uint8_t* rows = nullptr;
  std::size_t stride = 0;
};

PageView ViewOf(const Page& page);

enum class TiffCompression { Deflate, Lzw };

// What a PNM file holds: the page as it is (P5 grey or P6 colour), or the
// kind that the extensions .pbm, .pgm and .ppm name: bilevel (P4; grey
// below 128 becomes black), grey (P5; a colour page becomes its Rec. 601
// luminance) or colour (P6; a grey page in three equal channels).
enum class PnmKind { AsPage, Bilevel, Grey, Colour };

constexpr int kDefaultPngLevel = 6;

// Settings that trade file size for speed; the pixels written are the same
// under every setting.
struct WriteOptions {
  // zlib level of PNG: 0 stores, 1 is fastest, 9 smallest.  Pages that are
  // mostly white, as whitened documents are, are written as unfiltered
  // rows with run-length deflate at every level from 1: that is both the
  // fastest and, within a few per cent of level 9, the smallest way for them.
  int pngLevel = kDefaultPngLevel;
  // LZW writes two to three times as fast as deflate and gives files an
  // eighth to a sixth larger.
  TiffCompression tiffCompression = TiffCompression::Deflate;
  PnmKind pnmKind = PnmKind::AsPage;
  // JPEG 2000 as a bare codestream (.j2k, .j2c) instead of a JP2 file.
  bool jp2Codestream = false;
};

// The options with the variants that the extension of `name` asks for
// (see PnmKind and jp2Codestream) set; the others as they were.
WriteOptions WithExtensionVariants(const std::string& name, WriteOptions options);

class ReplacementFile;

// Writes pages to one file, one at a time, so that a long document never
// has to be held in memory as a whole.  Only TIFF takes more than one page.
// JPEG is written at quality 92, WebP at quality 90; PNG and TIFF as the
// WriteOptions say.  Every failure throws ImageError naming the file: the
// codec's own, and any write that did not reach the file (a full disk),
// also where a codec reports success for it.
class PageWriter {
 public:
  // Into the file at path, which is created or truncated, and complete
  // after every page.
  PageWriter(std::string path, FileFormat format, const WriteOptions& options = WriteOptions());
  // Into file's stream; the pages reach the target with file.commit().
  // Messages name the target.  file must outlive the writer.
  PageWriter(ReplacementFile& file, FileFormat format,
             const WriteOptions& options = WriteOptions());
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  void append(const Page& page);
  void append(const PageView& page);
  int pagesWritten() const { return m_pagesWritten; }

 private:
  void encodeInto(FILE* stream, const PageView& page);
  void appendByName(const PageView& page);
  void appendThroughFile(const PageView& page);

  std::string m_name;
  FileFormat m_format;
  WriteOptions m_options;
  ReplacementFile* m_file = nullptr;
  int m_pagesWritten = 0;
};

// Writes all pages to path in one go.
void WritePages(const std::string& path, const std::vector<Page>& pages, FileFormat format,
                const WriteOptions& options = WriteOptions());

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_IMAGEIO_H
