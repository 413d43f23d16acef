// Whitening every whitenable image of a document: images are decoded ahead
// and encoded behind on worker threads while the caller's whitening runs on
// the calling thread (where a script state lives), in the order the pages
// draw them.  An image whose data turn out damaged is left as it is, with
// the reason; the others go on.
#ifndef NUV_HOST_PDF_DOCUMENTWHITENING_H
#define NUV_HOST_PDF_DOCUMENTWHITENING_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "PdfDocument.h"

namespace nuv {
namespace pdf {

struct WhiteningHooks {
  // Whitens the pixels of image `image` (an index into the document's
  // images()) in place; true when it changed them (an image left unchanged
  // keeps its stored bytes).  Runs on the calling thread.  What it throws
  // ends the whitening and is thrown on.
  std::function<bool(imageio::Page& page, int image)> whiten;
  // Asked before each image; true stops the work (no image is replaced
  // after that, and the report says it stopped).
  std::function<bool()> stopRequested;
  // After each whitenable image: how many are done of how many.
  std::function<void(int done, int total)> progress;
  // When set, the images' pixels are counted where the process counts
  // those of its other work, in place of the pixel budget: asked before an
  // image is decoded whether its PixelBytes may come in (true counts them
  // in), with `wait` set when the document holds no image and so cannot
  // make room itself (then it answers once they fit, false for a stop),
  // and told when they are let go.  Run on the calling thread.
  std::function<bool(std::uint64_t bytes, bool wait)> reserve;
  std::function<void(std::uint64_t bytes)> release;
};

enum class ImageResult { Whitened, Unchanged, Left };

struct ImageOutcome {
  ImageResult result = ImageResult::Left;
  std::string reason;  // why it was left
};

struct DocumentReport {
  std::vector<ImageOutcome> images;  // parallel to PdfDocument::images()
  bool stopped = false;
  // The most images, and bytes of their pixels, held at once.
  std::size_t mostImagesHeld = 0;
  std::uint64_t mostPixelBytesHeld = 0;
};

constexpr std::uint64_t kNoPixelBudget = UINT64_MAX;

// imagesAtOnce (1 or more) bounds what is in memory, as a batch of image
// files is bounded: at most imagesAtOnce + 1 images hold their pixels at
// any time (PixelBytes each, from the start of their decoding until their
// new data are back in the document), of which up to imagesAtOnce - 1 (at
// least 1) are decoded ahead of the one being whitened and as many are
// encoded behind it.  An image also waits until its pixels fit in
// pixelBudget bytes beside those held, unless it would be alone (or, with
// hooks.reserve, until that says they may come in).
DocumentReport WhitenDocument(PdfDocument& document, const WhiteningHooks& hooks, int imagesAtOnce,
                              std::uint64_t pixelBudget = kNoPixelBudget);

// What became of the images of one page.
struct PageTally {
  int whitened = 0;
  int unchanged = 0;
  std::map<std::string, int> left;  // reason -> images
  int leftCount() const;
};

PageTally TallyPage(const PdfDocument& document, const DocumentReport& report, int page);
PageTally TallyDocument(const DocumentReport& report);

// "3 images whitened, 1 unchanged, 2 left (1-bit: 1, CMYK: 1)"; "no image"
// when there is none.
std::string DescribeTally(const PageTally& tally);

}  // namespace pdf
}  // namespace nuv

#endif  // NUV_HOST_PDF_DOCUMENTWHITENING_H
