// Taking an image's data out of the document and putting new data in.
// Lossless data are decoded by qpdf into a sink that takes no more than
// the image can use, so that a stream made to inflate without end is cut
// off at once instead of filling memory.
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>

#include <cstring>

#include "DocumentState.h"

namespace nuv {
namespace pdf {
namespace {

class SampleLimitExceeded : public std::runtime_error {
 public:
  SampleLimitExceeded() : std::runtime_error("image data beyond the declared size") {}
};

// Keeps the first `wanted` bytes and lets a little more pass unkept (some
// writers end rows or streams with a few bytes to spare); stops the
// decoding with an exception beyond that.
class BoundedSink : public Pipeline {
 public:
  BoundedSink(std::vector<std::uint8_t>& bytes, std::size_t wanted, std::size_t spare)
      : Pipeline("image samples", nullptr), m_bytes(bytes), m_wanted(wanted), m_spare(spare) {
    m_bytes.reserve(wanted);
  }

  void write(unsigned char const* data, size_t length) override {
    if (length > m_wanted + m_spare - m_seen) {
      m_exceeded = true;
      throw SampleLimitExceeded();
    }
    m_seen += length;
    const std::size_t kept = std::min(length, m_wanted - m_bytes.size());
    m_bytes.insert(m_bytes.end(), data, data + kept);
  }
  void finish() override {}

  bool exceeded() const { return m_exceeded; }

 private:
  std::vector<std::uint8_t>& m_bytes;
  std::size_t m_wanted;
  std::size_t m_spare;
  std::size_t m_seen = 0;
  bool m_exceeded = false;
};

const ImageInfo& WhitenableImage(const PdfDocument::State& state, int image) {
  if (image < 0 || static_cast<std::size_t>(image) >= state.images.size()) {
    throw PdfError("no image " + std::to_string(image));
  }
  const ImageInfo& info = state.images[static_cast<std::size_t>(image)];
  if (!info.whitenable) {
    throw PdfError("image " + std::to_string(info.objectNumber) + " is not whitened (" +
                   info.reason + ")");
  }
  return info;
}

}  // namespace

SourceImage PdfDocument::fetchImage(int image) const {
  SourceImage source;
  source.info = WhitenableImage(*m_state, image);
  QPDFObjectHandle stream = m_state->imageStreams[static_cast<std::size_t>(image)];
  const std::string where = "image " + std::to_string(source.info.objectNumber) + ": ";
  try {
    if (source.info.storedAs == StoredAs::Jpeg) {
      std::shared_ptr<Buffer> raw = stream.getRawStreamData();
      source.bytes.assign(raw->getBuffer(), raw->getBuffer() + raw->getSize());
      return source;
    }
    const std::size_t rowBytes =
        std::size_t{source.info.width} * imageio::BytesPerPixel(source.info.format);
    const std::size_t wanted = rowBytes * source.info.height;
    BoundedSink sink(source.bytes, wanted, std::max<std::size_t>(rowBytes, 4096));
    bool attempted = false;
    const bool decoded =
        stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_specialized, true, false);
    if (sink.exceeded()) throw PdfError(where + "the data inflate beyond the declared size");
    if (!decoded || !attempted) throw PdfError(where + "the data cannot be decoded");
    if (source.bytes.size() < wanted) {
      throw PdfError(where + "the data end early (" + std::to_string(source.bytes.size()) + " of " +
                     std::to_string(wanted) + " bytes)");
    }
  } catch (const PdfError&) {
    throw;
  } catch (const QPDFExc& error) {
    throw PdfError(where + Describe(error));
  } catch (const std::bad_alloc&) {
    throw PdfError(where + "out of memory");
  } catch (const std::exception& error) {
    // qpdf reports some damage through plain standard exceptions.
    throw PdfError(where + error.what());
  }
  return source;
}

void PdfDocument::replaceImage(int image, const EncodedImage& encoded) {
  const ImageInfo& info = WhitenableImage(*m_state, image);
  if (encoded.storedAs != info.storedAs) throw PdfError("new image data of another kind");
  auto buffer = std::make_shared<Buffer>(encoded.bytes.size());
  if (!encoded.bytes.empty()) {
    std::memcpy(buffer->getBuffer(), encoded.bytes.data(), encoded.bytes.size());
  }
  const char* filter = info.storedAs == StoredAs::Jpeg ? "/DCTDecode" : "/FlateDecode";
  try {
    m_state->imageStreams[static_cast<std::size_t>(image)].replaceStreamData(
        buffer, QPDFObjectHandle::newName(filter), QPDFObjectHandle::newNull());
  } catch (const std::exception& error) {
    throw PdfError("image " + std::to_string(info.objectNumber) + ": " + error.what());
  }
}

}  // namespace pdf
}  // namespace nuv
