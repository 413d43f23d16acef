// Scanned documents in PDF: the images their pages draw, decoded into
// pages of the image-file layer, whitened by the caller and stored back in
// the same file, everything else in it left as it is.
//
// Through qpdf's library.  A damaged file is opened through qpdf's recovery;
// what the recovery said is kept in warnings().  A file that opens without
// a password (no encryption, or an empty user password) is written back
// with the encryption it came with; one that needs a password is refused.
//
// Images are whitened when they are 8-bit grey or RGB (DeviceGray,
// DeviceRGB, CalGray, CalRGB, ICCBased with 1 or 3 components) and stored
// as JPEG (DCTDecode alone) or through lossless filters qpdf decodes
// (FlateDecode and LZWDecode with or without predictors, RunLengthDecode,
// ASCII85Decode, ASCIIHexDecode, none).  A JPEG image is stored again as JPEG at
// the quality and with the chroma sampling its tables show; a lossless one
// as FlateDecode.  The image's dictionary keeps its dimensions, colour
// space, bits per component, soft mask and every other entry; only /Filter,
// /DecodeParms and /Length follow the new data.  Every other image is left
// byte for byte, with a reason (ImageInfo::reason).
//
// Limits against hostile files: an image's declared size is checked against
// the pixel limit before any pixel memory is taken, a JPEG stream must
// declare the image's own size, and lossless data are decoded through a
// sink that stops at the declared size, so that a small stream that
// inflates hugely is refused after the bytes the image can use.
//
// A document is used from one thread at a time; DecodeImage and
// EncodeImage work on copies and may run on any thread.  Errors throw
// PdfError, whose text says what was wrong (without the file's name, which
// the caller adds).
#ifndef NUV_HOST_PDF_PDFDOCUMENT_H
#define NUV_HOST_PDF_PDFDOCUMENT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ImageIO.h"

namespace nuv {
namespace pdf {

class PdfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when the file is a regular file that starts like a PDF ("%PDF-"
// within its first 1024 bytes, as readers accept).  False for files that
// cannot be read and for anything but a regular file (a FIFO is not read).
bool LooksLikePdf(const std::string& path);

// How a whitenable image is stored, and so how it is stored again.
enum class StoredAs { Jpeg, Lossless };

// One image XObject drawn by the document's pages.
struct ImageInfo {
  int objectNumber = 0;
  int generation = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitsPerComponent = 0;
  std::string colourSpace;  // e.g. "DeviceRGB", "ICCBased", "Indexed"
  std::string filter;       // e.g. "DCTDecode", "FlateDecode", "none"
  // Pages (0-based, ascending) that draw it, directly or through forms.
  std::vector<int> pages;
  bool whitenable = false;
  StoredAs storedAs = StoredAs::Lossless;                     // when whitenable
  imageio::PixelFormat format = imageio::PixelFormat::Grey8;  // when whitenable
  // Why it is left as it is, e.g. "1-bit", "CMYK"; empty when whitenable.
  std::string reason;
};

struct OpenOptions {
  // Images with more pixels are left as they are ("above the pixel limit").
  std::uint64_t pixelLimit = imageio::kDefaultPixelLimit;
};

// An image's stored data, taken out of the document: JPEG bytes as they
// are, or the decoded samples of a lossless one.
struct SourceImage {
  ImageInfo info;
  std::vector<std::uint8_t> bytes;
};

// An image's new data, ready to go back into the document.
struct EncodedImage {
  StoredAs storedAs = StoredAs::Lossless;
  std::vector<std::uint8_t> bytes;
};

// The bytes of the image's pixels once decoded (width x height x bytes
// per pixel of its format), known before anything is decoded.
std::uint64_t PixelBytes(const ImageInfo& info);

// The image's pixels.  Throws PdfError when the data are damaged or do not
// agree with the image's dictionary.  The form that takes the source
// itself makes a lossless image's samples the page's pixels instead of
// copying them (source.bytes is left empty), so that an image is in memory
// once; a JPEG's bytes stay, for EncodeImage.
imageio::Page DecodeImage(const SourceImage& source);
imageio::Page DecodeImage(SourceImage&& source);

// The page stored the way the source was: JPEG at its estimated quality
// and sampling, or Flate.  The page must have the source's geometry and
// pixel format.
EncodedImage EncodeImage(const SourceImage& source, const imageio::Page& page);

class PdfDocument {
 public:
  // Opens a file.  Throws PdfError for a file that cannot be read or
  // repaired, or that needs a password.
  explicit PdfDocument(const std::string& path, const OpenOptions& options = OpenOptions());
  // Opens a document held in memory; `name` is used in qpdf's messages.
  PdfDocument(std::string bytes, const std::string& name,
              const OpenOptions& options = OpenOptions());
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  int pageCount() const;
  bool encrypted() const;
  // Every image drawn by a page, each once, in the order pages first draw
  // them.
  const std::vector<ImageInfo>& images() const;
  // Indexes into images() of the images page `page` draws.
  const std::vector<int>& imagesOfPage(int page) const;

  // The width of the page's media box in points (1/72 inch), before any
  // /Rotate, as the page's images are laid on it.  0 when the box cannot be
  // read.
  double pageWidthPoints(int page) const;

  // What qpdf said about damage it repaired or worked around so far, and
  // what was left out; each message once.
  std::vector<std::string> takeWarnings();

  // The stored data of a whitenable image.  Throws PdfError.
  SourceImage fetchImage(int image) const;
  // Puts new data in place of the image's.
  void replaceImage(int image, const EncodedImage& encoded);

  // Shorthands: DecodeImage(fetchImage(image)), and the replacement of a
  // whitenable image by a page of its geometry.
  imageio::Page readImage(int image) const;
  void replaceImage(int image, const imageio::Page& page);

  // Writes the document with its replaced images.  To a file as the image
  // writers do (imageio::ReplacementFile): beside the target, flushed, then
  // renamed over it, keeping a replaced file's owner and mode; an error
  // leaves the target as it was.  Returns the bytes written.  A FIFO or
  // character device is written to once the document is complete;
  // stopRequested, when given, is asked while that waits for a reader or
  // for room, and a yes leaves it with a PdfError.
  std::uint64_t write(const std::string& path,
                      const std::function<bool()>& stopRequested = nullptr) const;
  std::string writeToMemory() const;

  // What the layer's own files see of a document; opaque to its users.
  struct State;

 private:
  std::unique_ptr<State> m_state;
};

}  // namespace pdf
}  // namespace nuv

#endif  // NUV_HOST_PDF_PDFDOCUMENT_H
