/*
 * Builds everything the preview keeps about an opened page, and names its download. MakeDocument
 * works in order of dependence: the stored page, its upright copy if it needs one, then the
 * reduced view, maps and proposals made from these. The histogram, the proposals and the choice
 * between global and local come from the page as stored, the view from the page as shown. Shown
 * and ShownMap make the same test, so an image is paired with its own map.
 */
#include "PreviewDocument.h"

#include <utility>

#include "AnswerText.h"
#include "PageViews.h"
#include "Whitening.h"

namespace nuv {
namespace preview {
namespace {

// A path that ends in a slash gives an empty name, for which ResultName puts in a word of its own.
std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder part of a path with its slash, empty when there is none.
std::string FolderOf(const std::string& path) {
  // The slash stays so that a file name can be appended directly: "in/scan.png" gives "in/",
  // "/scan.png" gives "/".
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::string ResultName(const std::string& name, imageio::FileFormat format) {
  const std::string base = BaseName(name);
  const auto dot = base.find_last_of('.');
  // A dot in first place starts a hidden file's name, not an extension: ".scan" is all stem.
  const bool hasExtension = dot != std::string::npos && dot > 0;
  const std::string stem = hasExtension ? base.substr(0, dot) : base;
  const auto named = imageio::FormatForExtension(base);
  // The file's own extension is kept as spelled when it fits the format; one that names another
  // format is replaced.
  const std::string extension =
      hasExtension && named == format ? base.substr(dot + 1) : imageio::FormatName(format);
  return (stem.empty() ? std::string("page") : stem) + "-whitened." + extension;
}

const imageio::Page& Shown(const PreviewDocument& document) {
  return document.upright ? *document.upright : document.page;
}

const CLocalBkgRemoval& ShownMap(const PreviewDocument& document) {
  return document.upright ? document.uprightMap : document.pageMap;
}

// Asks the map of the stored page even when an upright copy is shown, so the answer does not
// depend on the turning.
Background Resolved(const PreviewDocument& document, Background background) {
  if (background != Background::Auto) return background;
  return document.pageMap.suggestsLocal() ? Background::Local : Background::Global;
}

// For a PDF whatever follows the last dot is dropped: "scan.v2" gives "scan-whitened.pdf".
std::string ResultName(const PreviewDocument& document, const std::string& name) {
  if (!document.pdf) return ResultName(name, document.format);
  const std::string base = BaseName(name);
  const auto dot = base.find_last_of('.');
  const std::string stem = dot != std::string::npos && dot > 0 ? base.substr(0, dot) : base;
  return (stem.empty() ? std::string("document") : stem) + "-whitened.pdf";
}

PreviewDocument MakeDocument(DecodedPage decoded, int pageIndex, const std::string& source) {
  PreviewDocument document;
  document.name = BaseName(source);
  document.format = decoded.format;
  document.pdf = std::move(decoded.pdf);
  document.pageIndex = pageIndex;
  document.pageCount = decoded.pageCount;
  document.page = std::move(decoded.page);
  // A page already stored the way it is viewed gets no second full-size copy; Shown then falls
  // back to `page`.
  if (document.page.metadata.orientation != imageio::Orientation::TopLeft) {
    document.upright = imageio::UprightPage(document.page);
    document.uprightMap = PaperMapOf(*document.upright, document.upright->dpi);
  }
  // Refers into `document`, so `page` and `upright` must be in place by now and stay unchanged
  // while it is used.
  const imageio::Page& shown = Shown(document);
  document.view = ReducedCopy(shown);
  document.histogram = HistogramOf(document.page);
  document.proposedStrength = ProposedStrength(document.page);
  document.pageMap = PaperMapOf(document.page, document.page.dpi);
  // The reduced copy has fewer dots per inch of the same paper.
  const int viewDpi = shown.dpi > 0 ? static_cast<int>(static_cast<std::uint64_t>(shown.dpi) *
                                                       document.view.width / shown.width)
                                    : 0;
  // A page 2400 pixels wide at 300 dpi with a view 800 wide gives 100 dpi. An unknown resolution
  // stays 0, which PaperMapOf takes as unknown.
  document.viewMap = PaperMapOf(document.view, viewDpi);
  document.localProposedStrength = document.pageMap.proposedStrength();
  // ResultName reads `pdf` and `format`, so this comes after both are set. The output lands in the
  // input's folder.
  const std::string output = FolderOf(source) + ResultName(document, source);
  document.commandArguments = "-o " + ShellQuoted(output) + " " + ShellQuoted(source);
  return document;
}

}  // namespace preview
}  // namespace nuv
