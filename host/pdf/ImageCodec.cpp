// An image's samples to pixels and back, away from the document, so that
// the costly part of the work can run on any thread.
#include <zlib.h>

#include <cstring>

#include "JpegCodec.h"
#include "PdfDocument.h"

namespace nuv {
namespace pdf {
namespace {

// zlib's default: whitened pages, mostly white, shrink as much at higher
// levels only at several times the cost.
constexpr int kFlateLevel = 6;

std::string ImageName(const ImageInfo& info) {
  return "image " + std::to_string(info.objectNumber) + ": ";
}

std::string SizeText(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

imageio::Page DecodeJpeg(const SourceImage& source) {
  const ImageInfo& info = source.info;
  imageio::PlainJpegDecoder decoder(source.bytes.data(), source.bytes.size());
  const int expected = static_cast<int>(imageio::BytesPerPixel(info.format));
  if (!decoder.plain() || decoder.components() != expected) {
    throw PdfError(ImageName(info) + "the JPEG data have " + std::to_string(decoder.components()) +
                   " colour components, the colour space " + std::to_string(expected));
  }
  // Checked before the rows are allocated: the stream, not the dictionary,
  // decides how much libjpeg writes.
  if (decoder.shape().width != info.width || decoder.shape().height != info.height) {
    throw PdfError(ImageName(info) + "the JPEG data are " +
                   SizeText(decoder.shape().width, decoder.shape().height) + " pixels, the image " +
                   SizeText(info.width, info.height));
  }
  imageio::Page page = imageio::MakePage(info.width, info.height, info.format, 0);
  decoder.decodeInto({page.pixels.data(), page.rowBytes()});
  return page;
}

std::vector<std::uint8_t> Deflate(const imageio::Page& page) {
  uLong bound = compressBound(static_cast<uLong>(page.pixels.size()));
  std::vector<std::uint8_t> bytes(bound);
  const int result = compress2(bytes.data(), &bound, page.pixels.data(),
                               static_cast<uLong>(page.pixels.size()), kFlateLevel);
  if (result != Z_OK)
    throw PdfError("cannot compress the image (zlib error " + std::to_string(result) + ")");
  bytes.resize(bound);
  return bytes;
}

}  // namespace

imageio::Page DecodeImage(const SourceImage& source) {
  const ImageInfo& info = source.info;
  try {
    if (info.storedAs == StoredAs::Jpeg) return DecodeJpeg(source);
    imageio::Page page = imageio::MakePage(info.width, info.height, info.format, 0);
    if (source.bytes.size() < page.pixels.size()) throw PdfError(ImageName(info) + "short data");
    std::memcpy(page.pixels.data(), source.bytes.data(), page.pixels.size());
    return page;
  } catch (const imageio::ImageError& error) {
    throw PdfError(ImageName(info) + error.what());
  }
}

EncodedImage EncodeImage(const SourceImage& source, const imageio::Page& page) {
  const ImageInfo& info = source.info;
  if (page.width != info.width || page.height != info.height || page.format != info.format ||
      page.pixels.size() != page.rowBytes() * page.height) {
    throw PdfError(ImageName(info) + "the new pixels do not have the image's geometry");
  }
  EncodedImage encoded;
  encoded.storedAs = info.storedAs;
  try {
    if (info.storedAs == StoredAs::Jpeg) {
      const imageio::PlainJpegDecoder original(source.bytes.data(), source.bytes.size());
      encoded.bytes = imageio::EncodeJpegToMemory(imageio::ViewOf(page), original.encoding());
    } else {
      encoded.bytes = Deflate(page);
    }
  } catch (const imageio::ImageError& error) {
    throw PdfError(ImageName(info) + error.what());
  }
  return encoded;
}

}  // namespace pdf
}  // namespace nuv
