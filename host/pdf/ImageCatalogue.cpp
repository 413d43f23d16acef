// The images a document's pages draw: each page's image XObjects, those of
// the forms it draws included, each image once however many pages or forms
// use it.
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <map>

#include "DocumentState.h"

namespace nuv {
namespace pdf {

namespace {

// An image that is also another's (or its own) soft mask or stencil mask
// gives that image its transparency: whitening it would change the other
// image's look, so it is left as masks are.
void LeaveMasksOfOtherImages(PdfDocument::State& state, const std::map<QPDFObjGen, int>& known) {
  for (QPDFObjectHandle& image : state.imageStreams) {
    QPDFObjectHandle dictionary = image.getDict();
    for (const char* key : {"/SMask", "/Mask"}) {
      QPDFObjectHandle mask = dictionary.getKey(key);
      if (!mask.isStream()) continue;
      const auto found = known.find(mask.getObjGen());
      if (found == known.end()) continue;
      ImageInfo& info = state.images[static_cast<std::size_t>(found->second)];
      info.whitenable = false;
      info.reason = "used as a mask";
    }
  }
}

}  // namespace

void CatalogueImages(PdfDocument::State& state) {
  std::map<QPDFObjGen, int> known;
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(state.qpdf).getAllPages();
  state.pageImages.assign(pages.size(), {});
  for (std::size_t page = 0; page < pages.size(); ++page) {
    std::vector<int>& onPage = state.pageImages[page];
    // Image masks too (qpdf's forEachImage passes them over), so that they
    // are counted among the images left.
    pages[page].forEachXObject(
        true,
        [&](QPDFObjectHandle& image, QPDFObjectHandle&, const std::string&) {
          const QPDFObjGen id = image.getObjGen();
          auto found = known.find(id);
          int index = 0;
          if (found == known.end()) {
            index = static_cast<int>(state.images.size());
            known.emplace(id, index);
            ImageInfo info;
            info.objectNumber = id.getObj();
            info.generation = id.getGen();
            ClassifyImage(image, state.options, info);
            state.images.push_back(std::move(info));
            state.imageStreams.push_back(image);
          } else {
            index = found->second;
          }
          for (int seen : onPage) {
            if (seen == index) return;  // drawn twice on the page, or by two of its forms
          }
          onPage.push_back(index);
          state.images[static_cast<std::size_t>(index)].pages.push_back(static_cast<int>(page));
        },
        [](QPDFObjectHandle object) { return object.isImage(false); });
  }
  LeaveMasksOfOtherImages(state, known);
}

}  // namespace pdf
}  // namespace nuv
