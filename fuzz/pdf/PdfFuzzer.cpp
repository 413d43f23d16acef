// Fuzzes the PDF layer on whole documents: opening (with qpdf's recovery),
// finding and sorting the images, taking out, decoding, re-encoding and
// putting back the whitenable ones, and writing the document.  Every step
// either works or fails with a PdfError.  When qpdf had nothing to repair,
// a written document opens again with as many pages, and a lossless image
// reads back as the pixels put in; a repaired one is qpdf's best effort,
// which may differ (qpdf's own rewrite of such a file does too).
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "PdfDocument.h"
#include "SanitizerReports.h"

namespace {

// Small enough that an image that passes it is quick under the sanitizers.
constexpr std::uint64_t kPixelLimit = 1U << 20;
// Images one input may cost.
constexpr int kImagesWhitened = 4;

void checkCatalogue(const nuv::pdf::PdfDocument& document) {
  for (const nuv::pdf::ImageInfo& info : document.images()) {
    NUV_FUZZ_CHECK(!info.pages.empty(), "an image is drawn by a page");
    for (std::size_t i = 1; i < info.pages.size(); ++i) {
      NUV_FUZZ_CHECK(info.pages[i - 1] < info.pages[i], "an image's pages ascend, each once");
    }
    NUV_FUZZ_CHECK(info.whitenable == info.reason.empty(), "an image left has a reason");
    if (info.whitenable) {
      NUV_FUZZ_CHECK(std::uint64_t{info.width} * info.height <= kPixelLimit,
                     "an image above the pixel limit is left");
    }
  }
}

// Darkens every sample a little, as a whitening would change them.
void changePixels(nuv::imageio::Page& page) {
  for (std::uint8_t& sample : page.pixels) sample = static_cast<std::uint8_t>(sample / 2 + 64);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nuv::fuzz::KeepSanitizerReportsOnStandardError();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nuv::pdf::OpenOptions options;
  options.pixelLimit = kPixelLimit;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    nuv::pdf::PdfDocument document(bytes, "input", options);
    checkCatalogue(document);

    int whitened = 0;
    int lossless = -1;
    nuv::imageio::Page losslessPixels;
    for (std::size_t i = 0; i < document.images().size() && whitened < kImagesWhitened; ++i) {
      const nuv::pdf::ImageInfo& info = document.images()[i];
      if (!info.whitenable) continue;
      ++whitened;
      try {
        const nuv::pdf::SourceImage source = document.fetchImage(static_cast<int>(i));
        nuv::imageio::Page page = nuv::pdf::DecodeImage(source);
        NUV_FUZZ_CHECK(page.width == info.width && page.height == info.height &&
                           page.format == info.format &&
                           page.pixels.size() == page.rowBytes() * page.height,
                       "a decoded image has the declared geometry");
        changePixels(page);
        document.replaceImage(static_cast<int>(i), nuv::pdf::EncodeImage(source, page));
        if (info.storedAs == nuv::pdf::StoredAs::Lossless && lossless < 0) {
          lossless = static_cast<int>(i);
          losslessPixels = std::move(page);
        }
      } catch (const nuv::pdf::PdfError&) {
      }
    }

    const std::string written = document.writeToMemory();
    const bool repaired = !document.takeWarnings().empty();
    nuv::pdf::PdfDocument again(written, "output", options);
    if (repaired) return 0;
    NUV_FUZZ_CHECK(again.pageCount() == document.pageCount(),
                   "a written document has the same pages");
    if (lossless >= 0 && again.images().size() == document.images().size() &&
        again.images()[static_cast<std::size_t>(lossless)].whitenable) {
      const nuv::imageio::Page back = again.readImage(lossless);
      NUV_FUZZ_CHECK(back.pixels == losslessPixels.pixels,
                     "a lossless image reads back as written");
    }
  } catch (const nuv::pdf::PdfError&) {
  }
  return 0;
}
