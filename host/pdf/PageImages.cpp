#include "PageImages.h"

#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <mutex>

namespace nuv {
namespace pdf {
namespace {

// What tells that a file is still the one that was opened.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};

  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

bool IdentityOf(const std::string& path, FileIdentity& identity) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  identity = FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
  return true;
}

// The document opened last, for the page reads that follow: reading a
// document's pages in turn opens and catalogues it once, not once a page
// (which made a 1,000-page document cost a minute).  One document at a
// time, used under the lock, as a document is used from one thread.
class KeptDocument {
 public:
  // Calls use(document) with the document at path, opened again unless it
  // is the kept one, the file is unchanged and the options are the same;
  // fresh: opened again in any case.
  template <typename Use>
  auto With(const std::string& path, const OpenOptions& options, bool fresh, Use&& use) {
    const std::lock_guard<std::mutex> hold(m_mutex);
    FileIdentity identity;
    const bool known = IdentityOf(path, identity);
    if (fresh || !m_document || !known || path != m_path || !(identity == m_identity) ||
        options.pixelLimit != m_options.pixelLimit) {
      m_document.reset();
      m_document = std::make_unique<PdfDocument>(path, options);
      m_path = path;
      m_identity = identity;
      m_options = options;
    }
    return use(static_cast<const PdfDocument&>(*m_document));
  }

 private:
  std::mutex m_mutex;
  std::unique_ptr<PdfDocument> m_document;
  std::string m_path;
  FileIdentity m_identity;
  OpenOptions m_options;
};

KeptDocument& Kept() {
  static KeptDocument kept;
  return kept;
}

}  // namespace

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

int CountDocumentPages(const std::string& path, const OpenOptions& options) {
  return Kept().With(path, options, true,
                     [](const PdfDocument& document) { return document.pageCount(); });
}

int ResolutionOnPage(const PdfDocument& document, int page, const ImageInfo& info) {
  const double points = document.pageWidthPoints(page);
  if (points < 1) return 0;
  const double dpi = std::round(info.width * 72.0 / points);
  return dpi >= 1 && dpi <= 65535 ? static_cast<int>(dpi) : 0;
}

imageio::Page ReadPageImage(const std::string& path, int page, const OpenOptions& options) {
  const std::string where = path + ": page " + std::to_string(page + 1) + ": ";
  try {
    return Kept().With(path, options, false, [&](const PdfDocument& document) {
      if (page < 0 || page >= document.pageCount()) {
        throw PdfError(path + ": no page " + std::to_string(page + 1) + " (the document has " +
                       std::to_string(document.pageCount()) + ")");
      }
      const int image = LargestImageOfPage(document, page);
      if (image < 0) {
        std::string kinds;
        for (int other : document.imagesOfPage(page)) {
          kinds += (kinds.empty() ? "" : ", ") +
                   document.images()[static_cast<std::size_t>(other)].reason;
        }
        throw PdfError(where +
                       (kinds.empty() ? "no image" : "no image that can be read (" + kinds + ")"));
      }
      imageio::Page pixels = document.readImage(image);
      if (document.imagesOfPage(page).size() == 1) {
        pixels.dpi =
            ResolutionOnPage(document, page, document.images()[static_cast<std::size_t>(image)]);
      }
      return pixels;
    });
  } catch (const PdfError& error) {
    const std::string text = error.what();
    if (text.rfind(path + ":", 0) == 0) throw;
    throw PdfError(where + text);
  }
}

}  // namespace pdf
}  // namespace nuv
