// An image's samples to pixels and back, away from the document, so that
// the costly part of the work can run on any thread.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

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

// Grown as the output comes, not sized for the worst case up front: a
// whitened image, mostly white, deflates to a small part of its pixels,
// and a buffer of compressBound's size would be a second copy of the image
// for as long as it is encoded.
std::vector<std::uint8_t> Deflate(const imageio::Page& page) {
  z_stream stream{};
  if (deflateInit(&stream, kFlateLevel) != Z_OK) throw PdfError("cannot start zlib's compressor");
  struct StreamEnd {
    z_stream& stream;
    ~StreamEnd() { deflateEnd(&stream); }
  } end{stream};
  constexpr std::size_t kFirstOutput = std::size_t{256} << 10;
  constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;  // within zlib's uInt
  const std::uint8_t* input = page.pixels.data();
  std::size_t inputLeft = page.pixels.size();
  std::vector<std::uint8_t> bytes(kFirstOutput);
  std::size_t produced = 0;
  for (;;) {
    if (stream.avail_in == 0 && inputLeft > 0) {
      const std::size_t portion = std::min(inputLeft, kMostAtOnce);
      stream.next_in = const_cast<Bytef*>(input);
      stream.avail_in = static_cast<uInt>(portion);
      input += portion;
      inputLeft -= portion;
    }
    if (produced == bytes.size()) bytes.resize(bytes.size() * 2);
    const std::size_t room = std::min(bytes.size() - produced, kMostAtOnce);
    stream.next_out = bytes.data() + produced;
    stream.avail_out = static_cast<uInt>(room);
    const int result = deflate(&stream, inputLeft == 0 ? Z_FINISH : Z_NO_FLUSH);
    produced += room - stream.avail_out;
    if (result == Z_STREAM_END) break;
    if (result != Z_OK && result != Z_BUF_ERROR) {
      throw PdfError("cannot compress the image (zlib error " + std::to_string(result) + ")");
    }
  }
  bytes.resize(produced);
  bytes.shrink_to_fit();
  return bytes;
}

}  // namespace

std::uint64_t PixelBytes(const ImageInfo& info) {
  return std::uint64_t{info.width} * info.height * imageio::BytesPerPixel(info.format);
}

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

imageio::Page DecodeImage(SourceImage&& source) {
  const ImageInfo& info = source.info;
  if (info.storedAs == StoredAs::Jpeg) return DecodeImage(static_cast<const SourceImage&>(source));
  if (source.bytes.size() < PixelBytes(info)) throw PdfError(ImageName(info) + "short data");
  imageio::Page page;
  page.width = info.width;
  page.height = info.height;
  page.format = info.format;
  source.bytes.resize(static_cast<std::size_t>(PixelBytes(info)));
  page.pixels = std::move(source.bytes);
  source.bytes.clear();
  return page;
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
