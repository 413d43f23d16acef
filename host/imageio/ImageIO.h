// Image files as decoded pages: 8-bit grey or 24-bit RGB rows plus what
// the file says about them (PageMetadata), read from and written to the
// usual raster formats.
//
// Every page is normalised on reading, whatever the file holds:
//   1 bit               grey, 0 and 255 (a set bit is black), or kept as
//                       it is with ReadOptions::keepBilevel
//   2 or 4 bit grey     grey, the levels spread over 0..255
//   16 bit per sample   8 bit, the high byte of each sample
//   palette             grey if every palette entry is grey, RGB otherwise
//   grey + alpha        grey, composited over white
//   RGBA                RGB, composited over white
//   CMYK                RGB
// The rows are as stored; the orientation, resolution, colour profile and
// a JPEG's EXIF block are kept in the page's metadata and written back.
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
// 8-bit grey and RGB pages of TIFF files (in strips) are read through
// libpng, libjpeg and libtiff directly, straight into the caller's rows and
// fully in parallel, and PNG, JPEG and TIFF are written straight from the
// rows; the other formats and kinds go through Leptonica, one call at a
// time process-wide.  TIFF strips and PNG bands are compressed (and deflate
// strips inflated) a few at once on the codec threads (CodecThreads.h).
// The pages of a TIFF file are found by one walk of its chain of
// directories, kept while the file stays the same, so that reading a long
// document page by page costs the same per page as reading a short one.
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

// How the stored rows lie on the page as it is meant to be seen, numbered
// as EXIF and TIFF's Orientation tag number them: where the first stored
// row and the first stored column appear.  A phone held upright stores its
// photo on its side and says RightTop (6): turn the stored rows a quarter
// turn clockwise to see the page upright.
enum class Orientation : std::uint8_t {
  TopLeft = 1,      // as stored
  TopRight = 2,     // mirrored left to right
  BottomRight = 3,  // half a turn
  BottomLeft = 4,   // mirrored top to bottom
  LeftTop = 5,      // mirrored about the diagonal from top left
  RightTop = 6,     // a quarter turn clockwise
  RightBottom = 7,  // mirrored about the other diagonal
  LeftBottom = 8,   // a quarter turn anticlockwise
};

// The orientation a tag value 1..8 stands for; TopLeft for any other value.
Orientation OrientationFromTag(unsigned value);

// True when the page seen upright has the stored height as its width.
bool SwapsAxes(Orientation orientation);

enum class ResolutionUnit { None, Inch, Centimetre, Metre };

// A resolution as the file gives it: pixels per unit across and down, in
// the file's own unit (PNG's pixels per metre stay per metre), so that it
// is written back as it was wherever the output format has that unit.
struct Resolution {
  double x = 0;
  double y = 0;
  ResolutionUnit unit = ResolutionUnit::None;

  // False when the file gives none (no unit, no positive values, or more
  // than ten million pixels per inch).
  bool known() const;
  // Pixels per inch; 0 when unknown.
  double xPerInch() const;
  double yPerInch() const;
};

class BilevelPage;

// What a file says about a page besides its pixels, kept so that the page
// is written with it: a phone photo stays upright, colours keep their
// profile, a scan keeps its resolution.
struct PageMetadata {
  Resolution resolution;
  Orientation orientation = Orientation::TopLeft;
  // The page's ICC profile, whole; empty when the file has none.  Kept
  // only when its colour space is the page's (a CMYK profile of a page
  // that became RGB is dropped).
  std::vector<std::uint8_t> iccProfile;
  // A JPEG's EXIF block, as its APP1 segment holds it behind "Exif\0\0",
  // for writing the page as JPEG again; empty otherwise.
  std::vector<std::uint8_t> exif;
  // Set for a page of one bit per pixel read with ReadOptions::keepBilevel:
  // the page as the file holds it, for writing it unchanged.
  std::shared_ptr<const BilevelPage> bilevel;
};

// One decoded page.  Rows are packed, top row first, width x bytesPerPixel
// bytes each; RGB pixels are stored red, green, blue.  The rows are as the
// file stores them; metadata.orientation says how to see them upright.
struct Page {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat format = PixelFormat::Grey8;
  int dpi = 0;
  std::vector<std::uint8_t> pixels;
  PageMetadata metadata;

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
  // A page of one bit per pixel (a fax or a scan thresholded to black and
  // white, such as a CCITT G4 TIFF) comes back as metadata.bilevel, without
  // rows: readPageInto does not call its destination for it.  Without this
  // it is normalised to grey like any other page.
  bool keepBilevel = false;
};

// Number of pages in a file (1 for single-page formats).  Throws ImageError,
// also when a TIFF's chain of pages runs past the end of the file.
int CountPages(const std::string& path);

// The bytes that page `index`'s pixels take once read (width x height x 1
// for grey, 3 for colour or a palette that may hold colours), from its
// header alone.  Throws ImageError like ReadPage for a file or page that
// cannot be read.
std::uint64_t PagePixelBytes(const std::string& path, int index);

// Reads and normalises page `index` (0-based).  With keepBilevel, a page of
// one bit per pixel comes without pixels, in metadata.bilevel.
Page ReadPage(const std::string& path, int index, const ReadOptions& options = ReadOptions());

// What a page is, before its pixels are in place.  dpi is the horizontal
// resolution in whole pixels per inch (0 when the file gives none), as a
// host bitmap carries it; metadata.resolution is the file's own.
struct PageShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat format = PixelFormat::Grey8;
  int dpi = 0;
  PageMetadata metadata;
  // Set by the reader for the rows' destination: the rows are made top
  // down and reported through RowBuffer::rowsDone, so a ring of rows
  // (RowBuffer::ringRows) will do: one of a multiple of ringUnit rows (a
  // strip never wraps) that holds the rowsAhead rows that the reader makes
  // past its last report before it reports again.
  bool rowsInOrder = false;
  std::uint32_t ringUnit = 1;
  std::uint32_t rowsAhead = 0;
};

// How many rows a reader that makes them in order reports at a time.
constexpr std::uint32_t kRowsPerReport = 64;

// Rows of a page in memory that the caller owns: `height` rows `stride`
// bytes apart, each with width x bytesPerPixel bytes of pixels.
struct RowBuffer {
  RowBuffer() = default;
  RowBuffer(std::uint8_t* rowsAt, std::size_t rowStride) : rows(rowsAt), stride(rowStride) {}

  std::uint8_t* rows = nullptr;
  std::size_t stride = 0;
  // Not 0: the rows are a ring of that many (a multiple of the shape's
  // ringUnit, at least its rowsAhead), row y at rows + (y % ringRows) x
  // stride, which only a reader that said PageShape::rowsInOrder may be
  // given; its rowsDone then waits until the rows that the reader makes
  // next no longer hold rows the consumer still needs.
  std::uint32_t ringRows = 0;
  // When set, the readers that decode rows in order (plain JPEG, plain
  // PNG that is not interlaced, TIFF by strips) call it on the reading thread with the number of
  // rows complete so far, every band of rows and at the end; the others do not call it, and the
  // rows are complete when ReadPageInto returns.  What it throws ends the
  // reading and leaves ReadPageInto.
  std::function<void(std::uint32_t rowsDone)> rowsDone;
};

// Called once per page with the page's shape, on the reading thread; returns
// where the rows go (stride at least width x bytesPerPixel).  May throw; the
// exception leaves readPageInto as it is.
using RowBufferSource = std::function<RowBuffer(const PageShape&)>;

// Reads page `index` like readPage, but decodes straight into the rows that
// `destination` hands out, so that a page reaches its final memory in one
// pass.  Returns the page's shape.  When it throws, rows already handed out
// may hold part of the page.
PageShape ReadPageInto(const std::string& path, int index, const ReadOptions& options,
                       const RowBufferSource& destination);

// A page in memory that the caller owns, for writing, with what is known
// about it: shape.metadata.resolution is written when known and shape.dpi
// is that resolution in whole pixels per inch; otherwise shape.dpi (as
// pixels per inch both ways, none for 0).  rows may be
// null for a page whose shape.metadata.bilevel is set: that page is
// written as the file held it.
struct PageView {
  PageShape shape;
  const std::uint8_t* rows = nullptr;
  std::size_t stride = 0;
  // When set, the rows are still being made: the writer calls it before it
  // reads a row at or past the count it last returned, and it returns once
  // at least `rows` rows are there, with how many are; keepFrom says that
  // the writer is done with the rows before it.  JPEG (by rows), PNG (by
  // bands) and TIFF (by waves of strips) are written as the rows come; the
  // other formats wait for the whole page first.  What it throws ends the
  // writing.
  std::function<std::uint32_t(std::uint32_t rows, std::uint32_t keepFrom)> awaitRows;
  // Not 0 (with awaitRows): the rows are a ring of that many, row y at
  // rows + (y % ringRows) x stride, as large as RingRowsFor says.
  std::uint32_t ringRows = 0;

  // Stored row y, in the ring or in the page.
  const std::uint8_t* row(std::uint32_t y) const {
    return rows + (ringRows != 0 ? y % ringRows : y) * stride;
  }
};

// The rows of a ring through which a page of this shape, as its reader
// makes it (PageShape::rowsInOrder, ringUnit, rowsAhead), can go to a
// writer of `format` so that neither waits on the other's whole page: the
// rows the writer works on at once plus those the reader makes ahead,
// rounded to whole ring units.  0 when the page does not go through a ring
// (a reader that makes the rows at once, a writer that needs the page whole
// or turns it upright, or a ring not much smaller than the page).
std::uint32_t RingRowsFor(const PageShape& shape, FileFormat format);

PageView ViewOf(const Page& page);

// The page turned and mirrored as its orientation says, as a viewer shows
// it: its orientation becomes TopLeft, and for the orientations that swap
// axes the width and height trade places, as do the resolution's two
// directions.  Throws ImageError when memory runs out.
Page UprightPage(const Page& page);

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
  // zlib level of PNG: 0 stores, 1 is fastest, 9 smallest.  The rows'
  // filters and the deflate strategy are chosen per page from a sample:
  // run-length deflate (the fastest, and as small as any for whitened
  // documents) unless the default strategy is smaller by a quarter at
  // levels 4 to 7, by anything at 8 and 9, never at 1 to 3.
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
class TiffDocumentEncoder;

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
  ~PageWriter();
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
  // TIFF pages go through one libtiff handle, and by name through one
  // stream, from the first page to the last.
  std::unique_ptr<TiffDocumentEncoder> m_tiff;
  FILE* m_ownStream = nullptr;
  int m_pagesWritten = 0;
};

// Writes all pages to path in one go.
void WritePages(const std::string& path, const std::vector<Page>& pages, FileFormat format,
                const WriteOptions& options = WriteOptions());

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_IMAGEIO_H
