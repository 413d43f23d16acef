// How many images of a document are in memory at once while it is
// whitened: counted as the live heap blocks of at least one image's pixels,
// through this program's own operator new, so that what is measured is the
// memory itself, not the pipeline's account of it, and whatever the
// threads' timing.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "DocumentWhitening.h"
#include "JpegCodec.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "TestSupport.h"

// ThreadSanitizer's runtime brings its own operator new, which a program
// cannot replace; the counting is left to the other builds there.
#if defined(__SANITIZE_THREAD__)
#define NUV_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NUV_TEST_THREAD_SANITIZER 1
#endif
#endif
#ifdef NUV_TEST_THREAD_SANITIZER
constexpr bool kBlocksCounted = false;
#else
constexpr bool kBlocksCounted = true;
#endif

namespace {

// Blocks of at least this many usable bytes are counted; 0 counts none.
std::atomic<std::size_t> g_countFrom{0};
std::atomic<long> g_live{0};
std::atomic<long> g_peak{0};

}  // namespace

#ifndef NUV_TEST_THREAD_SANITIZER
namespace {

void* Allocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  const std::size_t from = g_countFrom.load();
  if (from != 0 && malloc_usable_size(block) >= from) {
    const long live = ++g_live;
    long peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
  }
  return block;
}

void Release(void* block) noexcept {
  if (block == nullptr) return;
  const std::size_t from = g_countFrom.load();
  if (from != 0 && malloc_usable_size(block) >= from) --g_live;
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void operator delete(void* block) noexcept {
  Release(block);
}
void operator delete[](void* block) noexcept {
  Release(block);
}
void operator delete(void* block, std::size_t) noexcept {
  Release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  Release(block);
}
#endif

namespace nuv {
namespace pdftest {
namespace {

using imageio::PixelFormat;

constexpr std::uint32_t kSide = 480;
constexpr std::size_t kImageBytes = std::size_t{kSide} * kSide * 3;
constexpr int kImages = 14;
constexpr int kJpegEvery = 5;  // images 0, 5 and 10 are stored as JPEG

// Counts the blocks live from construction on, and their most at once.
class LargeBlocks {
 public:
  explicit LargeBlocks(std::size_t from) {
    g_live = 0;
    g_peak = 0;
    g_countFrom = from;
  }
  ~LargeBlocks() { g_countFrom = 0; }
  long peak() const { return g_peak.load(); }
};

// In place, as the command's whitening is: no second copy of the image.
bool Whiten(imageio::Page& page, int) {
  for (std::uint8_t& value : page.pixels) value = value > 128 ? 255 : value;
  return true;
}

void BuildDocument(const std::string& path) {
  const std::string samples = PaperSamples(kSide, kSide, 3);
  const std::string size = "/Width " + std::to_string(kSide) + " /Height " + std::to_string(kSide) +
                           " /ColorSpace /DeviceRGB /BitsPerComponent 8 ";
  imageio::Page page = imageio::MakePage(kSide, kSide, PixelFormat::Rgb24, 0);
  std::copy(samples.begin(), samples.end(), page.pixels.begin());
  const std::vector<std::uint8_t> jpeg =
      imageio::EncodeJpegToMemory(imageio::ViewOf(page), imageio::JpegEncoding{});
  std::vector<ImageToMake> images;
  std::vector<PageToMake> pages;
  for (int i = 0; i < kImages; ++i) {
    if (i % kJpegEvery == 0) {
      images.emplace_back(size + "/Filter /DCTDecode", std::string(jpeg.begin(), jpeg.end()));
    } else {
      images.emplace_back(size + "/Filter /FlateDecode", Deflated(samples));
    }
    pages.emplace_back(std::vector<int>{i});
  }
  BuildPdf(path, images, pages);
}

struct HoldingCase {
  const char* name;
  int imagesAtOnce;
  double budgetInImages;  // 0: no budget
};

class HeldImages : public ::testing::TestWithParam<HoldingCase> {};

// At most imagesAtOnce + 1 images, and no more than the budget holds (an
// image larger than the whole budget alone); and no fewer than that, or
// the decoding ahead would be lost.  Every image is whitened all the same.
TEST_P(HeldImages, StayWithinTheImagesAtOnceAndTheBudget) {
  if (!kBlocksCounted) GTEST_SKIP() << "operator new is the sanitizer's";
  const HoldingCase& c = GetParam();
  e2e::ScratchFolder scratch;
  BuildDocument(scratch / "in.pdf");
  const long byBudget =
      c.budgetInImages == 0 ? kImages : std::max(static_cast<long>(c.budgetInImages), 1L);
  const long most = std::min<long>(c.imagesAtOnce + 1, byBudget);
  const long least = std::min<long>(c.imagesAtOnce, byBudget);
  const std::uint64_t budget = c.budgetInImages == 0
                                   ? pdf::kNoPixelBudget
                                   : static_cast<std::uint64_t>(c.budgetInImages * kImageBytes);

  pdf::DocumentReport report;
  long peak = 0;
  {
    pdf::PdfDocument document(scratch / "in.pdf");
    ASSERT_EQ(document.images().size(), static_cast<std::size_t>(kImages));
    pdf::WhiteningHooks hooks;
    hooks.whiten = Whiten;
    {
      const LargeBlocks blocks(kImageBytes);
      report = pdf::WhitenDocument(document, hooks, c.imagesAtOnce, budget);
      peak = blocks.peak();
    }
    document.write(scratch / "out.pdf");
  }
  EXPECT_LE(peak, most) << "images of " << kImageBytes << " bytes in memory at once";
  EXPECT_GE(peak, least);
  // The pipeline's own account, which the command reports, covers them.
  EXPECT_GE(report.mostImagesHeld, static_cast<std::size_t>(peak));
  EXPECT_LE(report.mostImagesHeld, static_cast<std::size_t>(most));
  EXPECT_EQ(report.mostPixelBytesHeld, report.mostImagesHeld * kImageBytes);

  EXPECT_EQ(pdf::DescribeTally(pdf::TallyDocument(report)),
            std::to_string(kImages) + " images whitened");
  imageio::Page expected = imageio::MakePage(kSide, kSide, PixelFormat::Rgb24, 0);
  const std::string samples = PaperSamples(kSide, kSide, 3);
  std::copy(samples.begin(), samples.end(), expected.pixels.begin());
  Whiten(expected, 0);
  pdf::PdfDocument written(scratch / "out.pdf");
  for (int i = 0; i < kImages; ++i) {
    if (i % kJpegEvery == 0) continue;  // lossy
    EXPECT_EQ(e2e::PageDifference(expected, written.readImage(i)), "") << "image " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Document, HeldImages,
                         ::testing::Values(HoldingCase{"one_at_once", 1, 0},
                                           HoldingCase{"three_at_once", 3, 0},
                                           HoldingCase{"six_at_once", 6, 0},
                                           HoldingCase{"six_within_two_and_a_half_images", 6, 2.5},
                                           HoldingCase{"an_image_beyond_the_budget_alone", 6, 0.5}),
                         [](const ::testing::TestParamInfo<HoldingCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace pdftest
}  // namespace nuv
