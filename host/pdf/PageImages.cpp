#include "PageImages.h"

namespace nuv {
namespace pdf {

int LargestImageOfPage(const PdfDocument& document, int page) {
  int best = -1;
  std::uint64_t bestPixels = 0;
  for (int image : document.imagesOfPage(page)) {
    const ImageInfo& info = document.images()[static_cast<std::size_t>(image)];
    const std::uint64_t pixels = std::uint64_t{info.width} * info.height;
    if (info.whitenable && (best < 0 || pixels > bestPixels)) {
      best = image;
      bestPixels = pixels;
    }
  }
  return best;
}

imageio::Page ReadPageImage(const std::string& path, int page, const OpenOptions& options) {
  const std::string where = path + ": page " + std::to_string(page + 1) + ": ";
  try {
    PdfDocument document(path, options);
    if (page < 0 || page >= document.pageCount()) {
      throw PdfError(path + ": no page " + std::to_string(page + 1) + " (the document has " +
                     std::to_string(document.pageCount()) + ")");
    }
    const int image = LargestImageOfPage(document, page);
    if (image < 0) {
      std::string kinds;
      for (int other : document.imagesOfPage(page)) {
        kinds +=
            (kinds.empty() ? "" : ", ") + document.images()[static_cast<std::size_t>(other)].reason;
      }
      throw PdfError(where +
                     (kinds.empty() ? "no image" : "no image that can be read (" + kinds + ")"));
    }
    return document.readImage(image);
  } catch (const PdfError& error) {
    const std::string text = error.what();
    if (text.rfind(path + ":", 0) == 0) throw;
    throw PdfError(where + text);
  }
}

}  // namespace pdf
}  // namespace nuv
