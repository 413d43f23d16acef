// Counting and decoding the pages of a file: the header is read first, so
// that an oversized page is refused before any pixel memory is taken.
#include <leptonica/allheaders.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BilevelPage.h"
#include "CodecSession.h"
#include "ExifBlock.h"
#include "ImageIO.h"
#include "JpegCodec.h"
#include "LeptonicaPix.h"
#include "MetadataRules.h"
#include "PixConversion.h"
#include "PngCodec.h"
#include "TiffCodec.h"
#include "TiffDirectoryChain.h"
#include "WebpMetadata.h"

namespace nuv {
namespace imageio {
namespace {

// What is known of a page before decoding. The sizes are 64-bit and signed so that zero or
// negative values from a file can be tested for before they are multiplied as unsigned numbers.
struct PageHeader {
  std::int64_t width = 0;
  std::int64_t height = 0;
  SourceKind kind{};
  bool palette = false;  // whose colours decide grey or colour
};

// Indexes count from 0 and messages from 1: index 0 gives "page 1".
std::string PageLabel(int index) {
  return "page " + std::to_string(index + 1);
}

// Decoders report a reason alone; the file name and format are put around it here. An empty reason
// leaves out the brackets.
std::string DecodeFailure(const std::string& path, FileFormat format, const std::string& reason) {
  std::string text = path + ": corrupt or truncated " + FormatLabel(format) + " data";
  if (!reason.empty()) text += " (" + reason + ")";
  return text;
}

// Formats other than TIFF: Leptonica reads the header.
PageHeader ReadHeader(const std::string& path, FileFormat format) {
  l_int32 width = 0;
  l_int32 height = 0;
  l_int32 bitsPerSample = 0;
  l_int32 samplesPerPixel = 0;
  l_int32 unused = 0;
  l_int32 palette = 0;
  // Declared ahead of the Leptonica call, because the failure message below takes its reason from
  // this session.
  CodecSession session;
  const l_ok failed = pixReadHeader(path.c_str(), &unused, &width, &height, &bitsPerSample,
                                    &samplesPerPixel, &palette);
  if (failed != 0 || width <= 0 || height <= 0) {
    throw ImageError(DecodeFailure(path, format, session.reason()));
  }
  PageHeader header;
  header.width = width;
  header.height = height;
  // CMYK files report four samples and decode to RGB.
  header.kind.grey = samplesPerPixel <= 2;
  header.palette = palette != 0;
  return header;
}

// How many decimals the megapixels of a page and of the limit need to show
// that the page is the larger: one at least, six (a pixel) at most.
int DecimalsToTellApart(double megapixels, double limitMegapixels) {
  // Compares the printed forms, not the numbers. For 100.04 against 100, one decimal gives "100.0"
  // twice, two give "100.04" and "100.00", so the answer is 2.
  for (int decimals = 1; decimals < 6; ++decimals) {
    char page[64];
    char limit[64];
    std::snprintf(page, sizeof page, "%.*f", decimals, megapixels);
    std::snprintf(limit, sizeof limit, "%.*f", decimals, limitMegapixels);
    if (std::strcmp(page, limit) != 0) return decimals;
  }
  return 6;
}

// Callers must have ruled out sizes of zero or less, which the casts to unsigned would turn into
// huge numbers. A page of exactly the limit passes.
void CheckPixelLimit(const std::string& path, int index, const PageHeader& header,
                     std::uint64_t limit) {
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height);
  if (pixels <= limit) return;
  const double megapixels = static_cast<double>(pixels) / 1e6;
  const double limitMegapixels = static_cast<double>(limit) / 1e6;
  const int decimals = DecimalsToTellApart(megapixels, limitMegapixels);
  char text[200];
  std::snprintf(text, sizeof text, "%s is %lldx%lld (%.*f megapixels), more than the limit of %.*f",
                PageLabel(index).c_str(), static_cast<long long>(header.width),
                static_cast<long long>(header.height), decimals, megapixels, decimals,
                limitMegapixels);
  // The path is joined here, outside the fixed buffer, so a long one cannot push the sizes out of
  // the message. The buffer's text ends in the limit's number, to which the unit is added.
  throw ImageError(path + ": " + text + " megapixels (see --pixel-limit)");
}

// The pixel limit was checked against the header's size, so an image of another size has not
// passed it and is refused.
void CheckDecodedSize(const std::string& path, FileFormat format, PIX* pix, std::int64_t width,
                      std::int64_t height) {
  if (pixGetWidth(pix) != width || pixGetHeight(pix) != height) {
    throw ImageError(DecodeFailure(path, format, "size differs from the header"));
  }
}

PixPtr Decode(const std::string& path, FileFormat format, const PageHeader& header) {
  CodecSession session;
  PixPtr pix(pixRead(path.c_str()));
  if (!pix) throw ImageError(DecodeFailure(path, format, session.reason()));
  CheckDecodedSize(path, format, pix.get(), header.width, header.height);
  return pix;
}

// Leptonica turns a page upright as it reads it, so a page whose
// orientation swaps rows and columns comes out the other way round.
PixPtr DecodeTiff(const std::string& path, std::uint64_t offset, const PageHeader& header,
                  int orientation) {
  CodecSession session;
  // Leptonica takes the directory offset through a pointer and moves it on to the next page; a
  // local copy takes that change, which is not needed here.
  std::size_t at = static_cast<std::size_t>(offset);
  PixPtr pix(pixReadFromMultipageTiff(path.c_str(), &at));
  if (!pix) throw ImageError(DecodeFailure(path, FileFormat::Tiff, session.reason()));
  // The header holds the size as stored. A page stored 2000x3000 with orientation 6 must come out
  // 3000x2000, while orientation 3 keeps 2000x3000.
  const bool transposed = orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT;
  CheckDecodedSize(path, FileFormat::Tiff, pix.get(), transposed ? header.height : header.width,
                   transposed ? header.width : header.height);
  return pix;
}

// Pages that need no normalising go from the file into the caller's rows
// without a Leptonica image.
template <typename Decoder>
PageShape ReadPlain(const std::string& path, FileFormat format, Decoder& decoder,
                    const RowBufferSource& destination) {
  PageShape shape = decoder.shape();
  // Done before the caller is asked for rows, so that the shape it sees is the one returned at the
  // end.
  DropForeignProfile(shape.metadata, shape.format);
  const RowBuffer rows = destination(shape);
  const std::size_t rowBytes = shape.width * BytesPerPixel(shape.format);
  // With ringRows at 0 the buffer holds the whole page; otherwise rows reuse its slots in turn. A
  // ring needs rows in order, no padding, whole units and enough rows for the decoder: with a unit
  // of 16 and 40 rows ahead, 48 rows fit, 40 break the unit and 32 are too few.
  const bool ringFits = shape.rowsInOrder && rows.stride == rowBytes &&
                        rows.ringRows % shape.ringUnit == 0 && rows.ringRows >= shape.rowsAhead;
  if (rows.rows == nullptr || rows.stride < rowBytes || (rows.ringRows != 0 && !ringFits)) {
    throw ImageError(path + ": no room for the page's rows");
  }
  try {
    decoder.decodeInto(rows);
  } catch (const ImageError& error) {
    throw ImageError(DecodeFailure(path, format, error.what()));
  }
  return shape;
}

// The extra arguments follow the path into the decoder's constructor: a directory offset for TIFF,
// none for PNG and JPEG.
template <typename Decoder, typename... Arguments>
std::unique_ptr<Decoder> OpenDecoder(const std::string& path, FileFormat format,
                                     const Arguments&... arguments) {
  try {
    return std::make_unique<Decoder>(path, arguments...);
  } catch (const ImageError& error) {
    throw ImageError(DecodeFailure(path, format, error.what()));
  }
}

// PNG and JPEG pages that need no normalising; false for the kinds that
// do, with what the file says about the page in metadata.
template <typename Decoder>
bool ReadDirectly(const std::string& path, FileFormat format, const RowBufferSource& destination,
                  PageShape& shape, PageMetadata& metadata) {
  const std::unique_ptr<Decoder> decoder = OpenDecoder<Decoder>(path, format);
  if (!decoder->plain()) {
    // Copied because the decoder ends with this function; the caller passes it on with the image
    // Leptonica decodes. For a plain page metadata is left alone, as shape carries it.
    metadata = decoder->shape().metadata;
    return false;
  }
  shape = ReadPlain(path, format, *decoder, destination);
  return true;
}

PageShape CopyInto(const std::string& path, int index, PIX* pix, SourceKind kind,
                   const PageMetadata& metadata, const RowBufferSource& destination) {
  try {
    return CopyPixInto(pix, kind, metadata, destination);
  } catch (const ImageError& error) {
    throw ImageError(path + ": " + PageLabel(index) + ": " + error.what());
  }
}

[[noreturn]] void failMissingPage(const std::string& path, int index, std::size_t pages) {
  throw ImageError(path + ": has no " + PageLabel(index) + " (it has " + std::to_string(pages) +
                   (pages == 1 ? " page)" : " pages)"));
}

// The packed page travels in the metadata and the caller's destination is never called. The format
// is set to grey first, so that only a grey profile is kept.
PageShape ReadBilevelTiff(const std::string& path, TiffPageDecoder& decoder) {
  PageShape shape = decoder.shape();
  shape.format = PixelFormat::Grey8;
  DropForeignProfile(shape.metadata, shape.format);
  try {
    shape.metadata.bilevel = std::make_shared<const BilevelPage>(decoder.readBilevel());
  } catch (const ImageError& error) {
    throw ImageError(DecodeFailure(path, FileFormat::Tiff, error.what()));
  }
  return shape;
}

// A TIFF page is opened at its directory's offset, from the walk of the
// chain that the file's earlier pages (or its count) already made.
PageShape ReadTiffPageInto(const std::string& path, int index, const ReadOptions& options,
                           const RowBufferSource& destination) {
  // A negative index asks for the chain as page 0 would, since the cast would make it enormous; it
  // is refused just below, with the page count in the message.
  const std::shared_ptr<const TiffChain> chain =
      TiffChainFor(path, index < 0 ? 0 : static_cast<std::size_t>(index));
  const std::size_t pages = chain->offsets.size();
  if (index < 0 || static_cast<std::size_t>(index) >= pages) failMissingPage(path, index, pages);
  const std::uint64_t offset = chain->offsets[static_cast<std::size_t>(index)];
  std::unique_ptr<TiffPageDecoder> decoder =
      OpenDecoder<TiffPageDecoder>(path, FileFormat::Tiff, offset);
  PageHeader header;
  header.width = decoder->shape().width;
  header.height = decoder->shape().height;
  header.kind.grey = decoder->grey();
  if (header.width <= 0 || header.height <= 0) {
    throw ImageError(DecodeFailure(path, FileFormat::Tiff, "no image size"));
  }
  CheckPixelLimit(path, index, header, options.pixelLimit);
  // The order matters: a page may be both bilevel and plain, and the plain road would fill the
  // caller's rows instead of keeping the bits.
  if (options.keepBilevel && decoder->bilevel()) return ReadBilevelTiff(path, *decoder);
  if (decoder->plain()) return ReadPlain(path, FileFormat::Tiff, *decoder, destination);
  const int orientation = decoder->orientation();
  // Leptonica turns the page upright as it reads it.
  PageMetadata metadata = decoder->shape().metadata;
  // A page of 300 by 600 per inch turned on its side has 600 by 300.
  if (SwapsAxes(metadata.orientation)) {
    std::swap(metadata.resolution.x, metadata.resolution.y);
  }
  // The pixels will already be upright, so keeping the old orientation would have the page turned
  // a second time.
  metadata.orientation = Orientation::TopLeft;
  // Whatever is needed from the decoder has been copied out above; it is released before Leptonica
  // opens the file for itself.
  decoder.reset();
  const PixPtr pix = DecodeTiff(path, offset, header, orientation);
  if (options.keepBilevel && IsBilevel(pix.get())) return BilevelShapeOf(pix.get(), metadata);
  return CopyInto(path, index, pix.get(), header.kind, metadata, destination);
}

}  // namespace

// Only TIFF is counted, by its directories and without decoding pixels; any other format counts as
// one page.
int CountPages(const std::string& path) {
  const FileFormat format = DetectFileFormat(path);
  if (format != FileFormat::Tiff) return 1;
  return static_cast<int>(WalkAndKeepTiffChain(path)->offsets.size());
}

// The size of the decoded pixels without row padding, worked out from the header alone. No pixel
// limit applies here.
std::uint64_t PagePixelBytes(const std::string& path, int index) {
  const FileFormat format = DetectFileFormat(path);
  PageHeader header;
  if (format == FileFormat::Tiff) {
    const std::shared_ptr<const TiffChain> chain =
        TiffChainFor(path, index < 0 ? 0 : static_cast<std::size_t>(index));
    const std::size_t pages = chain->offsets.size();
    if (index < 0 || static_cast<std::size_t>(index) >= pages) failMissingPage(path, index, pages);
    const std::unique_ptr<TiffPageDecoder> decoder = OpenDecoder<TiffPageDecoder>(
        path, FileFormat::Tiff, chain->offsets[static_cast<std::size_t>(index)]);
    header.width = decoder->shape().width;
    header.height = decoder->shape().height;
    header.kind.grey = decoder->grey();
  } else {
    if (index != 0) failMissingPage(path, index, 1);
    header = ReadHeader(path, format);
  }
  // Only a TIFF can get here without a size, as ReadHeader throws for the other formats.
  if (header.width <= 0 || header.height <= 0) return 0;
  // A palette page counts three bytes a pixel even if marked grey, because its colours have not
  // been looked at: 1000x2000 gives 6,000,000 bytes, against 2,000,000 for plain grey.
  return static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height) *
         (header.kind.grey && !header.palette ? 1U : 3U);
}

// Tries the direct decoders first and falls back to a Leptonica image. The destination is asked
// for rows only after the pixel limit has been passed, and not at all when a bilevel page is kept.
PageShape ReadPageInto(const std::string& path, int index, const ReadOptions& options,
                       const RowBufferSource& destination) {
  const FileFormat format = DetectFileFormat(path);
  if (format == FileFormat::Tiff) return ReadTiffPageInto(path, index, options, destination);
  if (index != 0) failMissingPage(path, index, 1);
  const PageHeader header = ReadHeader(path, format);
  CheckPixelLimit(path, index, header, options.pixelLimit);
  PageShape shape;
  PageMetadata metadata;
  // When this returns false the page goes on to Leptonica below, with metadata already filled from
  // the file.
  if (format == FileFormat::Png &&
      ReadDirectly<PlainPngDecoder>(path, format, destination, shape, metadata)) {
    return shape;
  }
  if (format == FileFormat::Jpeg &&
      ReadDirectly<PlainJpegDecoder>(path, format, destination, shape, metadata)) {
    return shape;
  }
  if (format == FileFormat::Webp) {
    metadata.iccProfile = ReadWebpIccProfile(path);
    // As a JPEG's: the orientation viewers follow, and the resolution,
    // which WebP has no other place for.
    const std::vector<std::uint8_t> exif = ReadWebpExifBlock(path);
    const ExifFacts facts = ReadExifFacts(exif.data(), exif.size());
    metadata.orientation = facts.orientation;
    metadata.resolution = facts.resolution;
  }
  const PixPtr pix = Decode(path, format, header);
  // Reached only by pages the direct decoders did not take, so a plain PNG or JPEG is returned as
  // pixels even with keepBilevel set.
  if (options.keepBilevel && IsBilevel(pix.get())) {
    try {
      return BilevelShapeOf(pix.get(), metadata);
    } catch (const ImageError& error) {
      throw ImageError(path + ": " + PageLabel(index) + ": " + error.what());
    }
  }
  return CopyInto(path, index, pix.get(), header.kind, metadata, destination);
}

// The destination makes the page once its shape is known and lends out its pixels, so rows are
// decoded in place. The page must therefore stay where it is until ReadPageInto returns.
Page ReadPage(const std::string& path, int index, const ReadOptions& options) {
  Page page;
  PageShape shape = ReadPageInto(path, index, options, [&page](const PageShape& found) {
    page = MakePage(found.width, found.height, found.format, found.dpi);
    return RowBuffer{page.pixels.data(), page.rowBytes()};
  });
  // The destination was not called for a bilevel page, so MakePage never ran and the size and dpi
  // have to be set here.
  if (shape.metadata.bilevel) {
    page.width = shape.width;
    page.height = shape.height;
    page.dpi = shape.dpi;
  }
  // Comes last, since the test above still reads the bilevel page from shape.
  page.metadata = std::move(shape.metadata);
  return page;
}

}  // namespace imageio
}  // namespace nuv
