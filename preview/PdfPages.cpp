/*
 * Opens PDFs from memory or from disk, gives the preview one image of a page, and rewrites a whole
 * document with its images passed through a callback. ReadPdfPage and WhitenedPdf share Open, so
 * both apply the caller's pixel limit; each call opens the document anew and keeps nothing for the
 * next. Errors of the PDF layer leave here as imageio::ImageError, through Rethrow.
 */
#include "PdfPages.h"

#include <string_view>

#include "DocumentWhitening.h"
#include "PageImages.h"

namespace nuv {
namespace preview {
namespace {

// Bytes in memory win over the path. They carry no file name of their own, so source.name goes
// with them.
std::unique_ptr<pdf::PdfDocument> Open(const PdfSource& source, std::uint64_t pixelLimit) {
  pdf::OpenOptions options;
  options.pixelLimit = pixelLimit;
  if (source.bytes) return std::make_unique<pdf::PdfDocument>(*source.bytes, source.name, options);
  return std::make_unique<pdf::PdfDocument>(source.path, options);
}

// The PDF layer leaves the file's name out of its texts.
[[noreturn]] void Rethrow(const std::string& where, const pdf::PdfError& error) {
  throw imageio::ImageError(where + ": " + error.what());
}

}  // namespace

// The marker may stand anywhere in the first 1024 bytes but must end within them: at offset 1019
// it is found, at 1020 not. Shorter or empty input needs no check, as substr clamps the length.
bool LooksLikePdf(const std::string& bytes) {
  return std::string_view(bytes).substr(0, 1024).find("%PDF-") != std::string_view::npos;
}

PdfPage ReadPdfPage(const PdfSource& source, int index, std::uint64_t pixelLimit) {
  // Declared outside the try blocks because opening and reading fail with different texts: the
  // first names the document alone, the second also the page.
  std::unique_ptr<pdf::PdfDocument> document;
  try {
    document = Open(source, pixelLimit);
  } catch (const pdf::PdfError& error) {
    Rethrow(source.name, error);
  }
  const std::string where = source.name + ": page " + std::to_string(index + 1);
  PdfPage page;
  page.pageCount = document->pageCount();
  // Only the upper end is tested, so callers pass an index of 0 or more. With 3 pages, index 3 is
  // refused as "page 4".
  if (index >= page.pageCount) {
    throw imageio::ImageError(source.name + ": has no page " + std::to_string(index + 1) +
                              " (it has " + std::to_string(page.pageCount) + ")");
  }
  try {
    const int image = pdf::LargestImageOfPage(*document, index);
    if (image < 0) {
      std::string kinds;
      // Collects why each image was passed over: reasons A and B read "(A, B)". A page without
      // images leaves the text empty and gets the shorter message.
      for (const int other : document->imagesOfPage(index)) {
        kinds += (kinds.empty() ? "" : ", ") +
                 document->images()[static_cast<std::size_t>(other)].reason;
      }
      throw imageio::ImageError(where + (kinds.empty()
                                             ? ": no image"
                                             : ": no image that can be whitened (" + kinds + ")"));
    }
    page.image = document->readImage(image);
  } catch (const pdf::PdfError& error) {
    Rethrow(where, error);
  }
  return page;
}

// Opens with the default options, as no pixel limit is given here.
int PdfPageCount(const std::string& path) {
  try {
    return pdf::PdfDocument(path).pageCount();
  } catch (const pdf::PdfError& error) {
    Rethrow(path, error);
  }
}

std::string WhitenedPdf(const PdfSource& source, std::uint64_t pixelLimit,
                        const std::function<bool(imageio::Page&)>& whiten) {
  try {
    const std::unique_ptr<pdf::PdfDocument> document = Open(source, pixelLimit);
    pdf::WhiteningHooks hooks;
    // Holding `whiten` by reference is enough, since the hooks are used and dropped before this
    // function returns.
    hooks.whiten = [&whiten](imageio::Page& page, int) { return whiten(page); };
    pdf::WhitenDocument(*document, hooks, 2);
    return document->writeToMemory();
  } catch (const pdf::PdfError& error) {
    Rethrow(source.name, error);
  }
}

}  // namespace preview
}  // namespace nuv
