// A JPEG, PNG or TIFF page whitened at a given strength is decoded,
// whitened and encoded at once, band by band: the file must be the one that decoding the whole
// page, whitening it and encoding it give, and a page that cannot be read
// to its end must fail as its reading would, leaving no output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "HostBitmap.h"
#include "HostEngine.h"
#include "ImageIO.h"
#include "ModuleEngineFixture.h"
#include "PageSteps.h"
#include "PageWhitener.h"
#include "ScratchFolder.h"
#include "StatusBoard.h"

namespace nuv {
namespace bkgremoval {
namespace {

using imageio::FileFormat;
using imageio::PixelFormat;
using nuv_test::FolderEntries;
using nuv_test::ScratchFolder;

std::string ReadBytes(const std::string& path) {
  std::string bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    std::fclose(file);
  }
  return bytes;
}

// Paper tones with text strokes and noise, so that the encoder has work.
imageio::Page PaperPage(std::uint32_t width, std::uint32_t height, PixelFormat format) {
  imageio::Page page = imageio::MakePage(width, height, format, 300);
  std::uint32_t state = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < page.rowBytes(); ++i) {
      state = state * 1664525U + 1013904223U;
      const bool ink = (y / 7) % 5 == 0 && (i / 11) % 3 == 0;
      page.row(y)[i] = static_cast<std::uint8_t>(ink ? 35 : 200 + (state >> 27));
    }
  }
  return page;
}

class StreamedPages : public ModuleEngineFixture {
 protected:
  void SetUp() override {
    ModuleEngineFixture::SetUp();
    if (HasFatalFailure()) return;
    m_whitener = std::make_unique<PageWhitener>(m_state.get(), m_board);
  }

  // The command's steps on the file's one page, as the batch runs them.
  void RunSteps(const JobSettings& settings, const Job& job, bool expectStreamed,
                FileFormat format = FileFormat::Jpeg) {
    PageSteps steps(settings, *m_whitener, m_board);
    DecodedPage page = steps.Decode(job, 0);
    EXPECT_EQ(page.stream != nullptr, expectStreamed);
    // A JPEG page taller than a few bands passes through a ring of them,
    // and so do PNG and TIFF pages many waves of bands or strips tall.
    if (page.stream) {
      const std::uint32_t height = page.stream->shape().height;
      const std::uint32_t ringRows = page.stream->view().ringRows;
      if (format == FileFormat::Jpeg) {
        EXPECT_EQ(ringRows != 0, height > 256);
      }
      if (height >= 20000) {
        EXPECT_NE(ringRows, 0U);
      }
      EXPECT_LT(ringRows, height);
    }
    PageRecord record{};
    ASSERT_TRUE(steps.Whiten(job, 0, 1, page, record));
    EXPECT_EQ(record.strength, *settings.strength);
    FilePlan plan;
    plan.pageCount = 1;
    plan.outputFormat = format;
    const std::unique_ptr<OutputDocument> output = steps.OpenOutput(job, plan);
    steps.Encode(*output, page);
    steps.Finish(*output, [] { return false; });
  }

  // Decoded whole, whitened through the script function, encoded whole.
  void OneAfterTheOther(const std::string& input, int strength, const std::string& output,
                        FileFormat format) {
    const imageio::Page page = imageio::ReadPage(input, 0);
    WhitenedPage whitened = m_whitener->WhitenByScript(
        host::HostBitmapPtr(host::BitmapFromPage(page)), strength, Background::Global);
    ASSERT_TRUE(whitened.bitmap);
    imageio::Page result = host::PageFromBitmap(*whitened.bitmap);
    result.metadata = page.metadata;
    imageio::WritePages(output, {result}, format);
  }

  std::unique_ptr<PageWhitener> m_whitener;
};

TEST_F(StreamedPages, GiveTheFileOfDecodingWhiteningAndEncodingInTurn) {
  struct Case {
    std::uint32_t width, height;
    PixelFormat format;
    int strength;
  };
  // 65 rows: one band and a row; 1400 rows: many bands; 9000 rows: TIFF
  // strips in more than one wave; 20000 rows: PNG bands and TIFF strips
  // through a ring; strength 0 leaves the page as it is, a negative one
  // still maps it.
  const Case cases[] = {
      {1000, 1400, PixelFormat::Grey8, 40}, {999, 1400, PixelFormat::Rgb24, 40},
      {333, 65, PixelFormat::Rgb24, 70},    {333, 63, PixelFormat::Grey8, 70},
      {640, 480, PixelFormat::Grey8, 0},    {640, 480, PixelFormat::Rgb24, -20},
      {1000, 9000, PixelFormat::Grey8, 40}, {1200, 20000, PixelFormat::Grey8, 40}};
  ScratchFolder folder;
  for (const FileFormat format : {FileFormat::Jpeg, FileFormat::Tiff, FileFormat::Png}) {
    const std::string extension = format == FileFormat::Jpeg   ? ".jpg"
                                  : format == FileFormat::Tiff ? ".tif"
                                                               : ".png";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " strength " +
                   std::to_string(c.strength) + extension);
      const std::string input = folder / ("in" + extension);
      imageio::WritePages(input, {PaperPage(c.width, c.height, c.format)}, format);
      JobSettings settings;
      settings.strength = c.strength;
      settings.background = Background::Global;
      RunSteps(settings, Job{input, folder / ("streamed" + extension), "", "", false}, true,
               format);
      OneAfterTheOther(input, c.strength, folder / ("whole" + extension), format);
      EXPECT_EQ(ReadBytes(folder / ("streamed" + extension)),
                ReadBytes(folder / ("whole" + extension)));
    }
  }
}

TEST_F(StreamedPages, OnlyWhereTheCurveIsKnownBeforeTheRowsAndBothFormatsGoByRows) {
  ScratchFolder folder;
  imageio::WritePages(folder / "in.jpg", {PaperPage(300, 200, PixelFormat::Grey8)},
                      FileFormat::Jpeg);
  JobSettings local;
  local.strength = 40;
  local.background = Background::Local;
  RunSteps(local, Job{folder / "in.jpg", folder / "out.jpg", "", "", false}, false);
  JobSettings global;
  global.strength = 40;
  global.background = Background::Global;
  PageSteps steps(global, *m_whitener, m_board);
  EXPECT_FALSE(
      steps.Decode(Job{folder / "in.jpg", folder / "out.png", "png", "", false}, 0).stream);
}

// Cut halfway: the JPEG page in its ring of rows, the PNG page in its ring
// of bands, some of them written by the time the cut is found.
TEST_F(StreamedPages, APageCutShortFailsAsItsReadingDoesAndWritesNothing) {
  struct Case {
    const char* extension;
    FileFormat format;
    std::uint32_t width, height;
    PixelFormat pixels;
  };
  for (const Case& c : {Case{"jpg", FileFormat::Jpeg, 1200, 1600, PixelFormat::Rgb24},
                        Case{"png", FileFormat::Png, 1200, 20000, PixelFormat::Grey8}}) {
    SCOPED_TRACE(c.extension);
    ScratchFolder folder;
    const std::string extension = std::string(".") + c.extension;
    const std::string whole = folder / ("whole" + extension);
    imageio::WritePages(whole, {PaperPage(c.width, c.height, c.pixels)}, c.format);
    const std::string bytes = ReadBytes(whole);
    const std::string input = folder / ("cut" + extension);
    std::ofstream(input, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::string readingError;
    try {
      imageio::ReadPage(input, 0);
    } catch (const imageio::ImageError& error) {
      readingError = error.what();
    }
    ASSERT_NE(readingError, "");

    JobSettings settings;
    settings.strength = 40;
    settings.background = Background::Global;
    PageSteps steps(settings, *m_whitener, m_board);
    const Job job{input, folder / ("out" + extension), "", "", false};
    {
      DecodedPage page = steps.Decode(job, 0);
      ASSERT_TRUE(page.stream);
      PageRecord record{};
      ASSERT_TRUE(steps.Whiten(job, 0, 1, page, record));
      FilePlan plan;
      plan.pageCount = 1;
      plan.outputFormat = c.format;
      const std::unique_ptr<OutputDocument> output = steps.OpenOutput(job, plan);
      try {
        steps.Encode(*output, page);
        ADD_FAILURE() << "the cut page was encoded";
      } catch (const imageio::ImageError& error) {
        EXPECT_EQ(error.what(), readingError);
      }
    }
    const std::vector<std::string> left = FolderEntries(folder.path());
    EXPECT_EQ(left, (std::vector<std::string>{"cut" + extension, "whole" + extension}));
  }
}

// A page left before its encoding (the batch stopped) stops its decoding.
TEST_F(StreamedPages, APageLeftUnencodedStopsItsDecoding) {
  ScratchFolder folder;
  imageio::WritePages(folder / "in.jpg", {PaperPage(2000, 3000, PixelFormat::Rgb24)},
                      FileFormat::Jpeg);
  JobSettings settings;
  settings.strength = 40;
  settings.background = Background::Global;
  PageSteps steps(settings, *m_whitener, m_board);
  for (int i = 0; i < 3; ++i) {
    DecodedPage page = steps.Decode(Job{folder / "in.jpg", folder / "out.jpg", "", "", false}, 0);
    ASSERT_TRUE(page.stream);
  }
}

}  // namespace
}  // namespace bkgremoval
}  // namespace nuv
