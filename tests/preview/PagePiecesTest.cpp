// The reduced copy, the histogram and the page codec of the preview.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CraftedImages.h"
#include "PageCodec.h"
#include "PageViews.h"
#include "ScratchFolder.h"

namespace nuv {
namespace preview {
namespace {

// Checks the steps between an opened page and what the preview shows: the target size, the
// averaged copy, the grey counts and the encoding to and from file bytes. The pages are a few
// pixels large, so that each expected value can be worked out by hand. GreyPage replaces the whole
// pixel vector of a fresh page, so its callers must pass exactly width times height bytes. The
// codec tests feed the output of EncodePage back into DecodeBytes, and the last one sends files on
// disk through CheckFiles.
imageio::Page GreyPage(std::uint32_t width, std::uint32_t height,
                       const std::vector<std::uint8_t>& pixels) {
  imageio::Page page = imageio::MakePage(width, height, imageio::PixelFormat::Grey8, 0);
  page.pixels = pixels;
  return page;
}

struct SizeCase {
  std::uint32_t width, height, longSide, expectedWidth, expectedHeight;
};

TEST(ReducedSize, KeepsSmallPagesAndScalesTheLongSideToTheLimit) {
  // The short side is scaled by the same factor and rounded: 1955 x 1200 / 3036 is 772.7, hence
  // 773. It never drops to zero: 10 x 1200 / 100000 is 0.12, yet the height expected is 1.
  const SizeCase cases[] = {
      {800, 600, 1200, 800, 600},    {1200, 1200, 1200, 1200, 1200}, {1955, 3036, 1200, 773, 1200},
      {2400, 1000, 1200, 1200, 500}, {100000, 10, 1200, 1200, 1},    {1, 5000, 1200, 1, 1200},
  };
  for (const SizeCase& c : cases) {
    const Size size = ReducedSize(c.width, c.height, c.longSide);
    EXPECT_EQ(size.width, c.expectedWidth) << c.width << "x" << c.height;
    EXPECT_EQ(size.height, c.expectedHeight) << c.width << "x" << c.height;
  }
}

TEST(ReducedCopy, AveragesTheBoxUnderEachPixelRounded) {
  // 4x2 grey to 2x1: boxes of 2x2 pixels.
  const imageio::Page page = GreyPage(4, 2, {0, 1, 100, 200, 2, 2, 101, 200});
  const imageio::Page reduced = ReducedCopy(page, 2);
  ASSERT_EQ(reduced.width, 2u);
  ASSERT_EQ(reduced.height, 1u);
  EXPECT_EQ(reduced.pixels, (std::vector<std::uint8_t>{1, 150}));  // 5/4 -> 1, 601/4 -> 150
}

TEST(ReducedCopy, AveragesEachColourChannelOnItsOwn) {
  imageio::Page page = imageio::MakePage(2, 1, imageio::PixelFormat::Rgb24, 300);
  // One box covers both pixels, and halves round up: red (255 + 0) / 2 = 127.5 gives 128, and blue
  // (10 + 21) / 2 = 15.5 gives 16.
  page.pixels = {255, 0, 10, 0, 255, 21};
  const imageio::Page reduced = ReducedCopy(page, 1);
  EXPECT_EQ(reduced.format, imageio::PixelFormat::Rgb24);
  EXPECT_EQ(reduced.dpi, 300);
  EXPECT_EQ(reduced.pixels, (std::vector<std::uint8_t>{128, 128, 16}));
}

TEST(ReducedCopy, UnevenBoxesCoverEverySourcePixelOnce) {
  // 5 columns into 2: boxes of 2 and 3 columns, so the last column counts.
  const imageio::Page page = GreyPage(5, 1, {10, 20, 0, 0, 255});
  // The boxes give (10 + 20) / 2 = 15 and (0 + 0 + 255) / 3 = 85. Without the last column the
  // second value would be 0.
  const imageio::Page reduced = ReducedCopy(page, 2);
  ASSERT_EQ(reduced.width, 2u);
  EXPECT_EQ(reduced.pixels, (std::vector<std::uint8_t>{15, 85}));
}

TEST(GreyHistogram, CountsColourPixelsAtTheirLuminance) {
  imageio::Page page = imageio::MakePage(5, 1, imageio::PixelFormat::Rgb24, 0);
  // Luminances 192, 224, 239, 255 and 0.
  page.pixels = {250, 180, 100, 250, 250, 20, 240, 240, 235, 255, 255, 251, 0, 0, 1};
  // The expected levels fit the usual weights 0.299, 0.587 and 0.114, rounded: the first pixel
  // gives 74.75 + 105.66 + 11.4 = 191.81, counted at 192.
  const GreyHistogram counts = HistogramOf(page);
  for (const std::size_t level : {192u, 224u, 239u, 255u, 0u})
    EXPECT_EQ(counts[level], 1u) << level;
  // The sum shows that no pixel was counted twice or at a further level.
  std::uint64_t total = 0;
  for (const auto count : counts) total += count;
  EXPECT_EQ(total, 5u);
}

TEST(GreyHistogram, CountsGreyBytes) {
  const GreyHistogram counts = HistogramOf(GreyPage(3, 2, {7, 7, 7, 0, 255, 255}));
  EXPECT_EQ(counts[7u], 3u);
  EXPECT_EQ(counts[0], 1u);
  EXPECT_EQ(counts[255], 2u);
}

TEST(PageCodec, EncodedPagesDecodeToTheSamePixels) {
  imageio::Page page = imageio::MakePage(3, 2, imageio::PixelFormat::Rgb24, 0);
  // Steps of 40 wrap at 256 but repeat only after 32 bytes, so the 18 bytes here all differ and a
  // swapped channel or row would show.
  for (std::size_t i = 0; i < page.pixels.size(); ++i) {
    page.pixels[i] = static_cast<std::uint8_t>(i * 40);
  }
  // Three RGB pixels make a row of 9 bytes, which BMP pads to 12, so the padding has to be removed
  // again on decoding.
  for (const auto format : {imageio::FileFormat::Png, imageio::FileFormat::Tiff,
                            imageio::FileFormat::Pnm, imageio::FileFormat::Bmp}) {
    const std::string bytes = EncodePage(page, format);
    const DecodedPage decoded = DecodeBytes(bytes, "page", 0, imageio::kDefaultPixelLimit);
    EXPECT_EQ(decoded.format, format) << imageio::FormatName(format);
    EXPECT_EQ(decoded.page.pixels, page.pixels) << imageio::FormatName(format);
  }
}

TEST(PageCodec, ErrorsNameTheUploadNotTheMemoryFile) {
  const std::string png = EncodePage(GreyPage(2, 2, {1, 2, 3, 4}), imageio::FileFormat::Png);
  // Half a PNG still begins with the PNG signature, so it gets past the recognition of the format
  // and fails as a truncated file, unlike the plain text.
  const struct {
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"", "empty"},
      {"plain text, not a page", "not an image file"},
      {png.substr(0, png.size() / 2), "corrupt or truncated PNG"},
  };
  for (const auto& c : cases) {
    try {
      DecodeBytes(c.bytes, "scan 1.png", 0, imageio::kDefaultPixelLimit);
      ADD_FAILURE() << "accepted: " << c.reason;
    } catch (const imageio::ImageError& error) {
      const std::string text = error.what();
      // Searching backwards from position 0 can match only at the start, so this demands the
      // upload's name as a prefix.
      EXPECT_EQ(text.rfind("scan 1.png: ", 0), 0u) << text;
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
      EXPECT_EQ(text.find("/proc/"), std::string::npos) << text;
    }
  }
}

TEST(PageCodec, ThePixelLimitApplies) {
  const std::string png =
      EncodePage(GreyPage(4, 3, std::vector<std::uint8_t>(12, 9)), imageio::FileFormat::Png);
  // The page has 4 x 3 = 12 pixels: a limit of 11 refuses it and a limit of 12 lets it through, so
  // the limit itself is still allowed.
  EXPECT_THROW(DecodeBytes(png, "big.png", 0, 11), imageio::ImageError);
  EXPECT_EQ(DecodeBytes(png, "big.png", 0, 12).page.width, 4u);
}

// The command line's files are looked at before the page offers them: those
// that cannot be opened are left out, each with the image layer's reason.
TEST(PageCodec, FilesThatCannotBeOpenedAreSortedOutWithTheirReason) {
  nuv_test::ScratchFolder folder;
  const std::string page = folder / "page.png";
  const std::string text = folder / "notes.txt";
  const std::string missing = folder / "missing.png";
  imageio::Page grey = imageio::MakePage(8, 8, imageio::PixelFormat::Grey8, 0);
  const std::string bytes = EncodePage(grey, imageio::FileFormat::Png);
  ASSERT_TRUE(crafted::WriteFile(page, crafted::Bytes(bytes.begin(), bytes.end())));
  ASSERT_TRUE(crafted::WriteFile(text, crafted::Bytes{'h', 'i', '\n'}));
  // The good page stands between the bad paths, and the last path is a directory. The problems are
  // expected in the order of the input, with the good page skipped.
  const FileCheck check = CheckFiles({text, page, missing, folder.path()});
  EXPECT_EQ(check.readable, std::vector<std::string>{page});
  // An assertion rather than an expectation, because the lines below index the problems.
  ASSERT_EQ(check.problems.size(), 3U);
  EXPECT_EQ(check.problems[0].rfind(text + ": not an image file", 0), 0U) << check.problems[0];
  EXPECT_EQ(check.problems[1].rfind(missing + ": ", 0), 0U) << check.problems[1];
  EXPECT_EQ(check.problems[2].rfind(folder.path() + ": ", 0), 0U) << check.problems[2];
}

}  // namespace
}  // namespace preview
}  // namespace nuv
