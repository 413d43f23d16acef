// Pages through a ring of rows: a writer given the rows as they come, in a
// ring as small as RingRowsFor makes it, writes the file it writes from the
// page in memory; a reader given a ring puts every row where the ring's
// consumer finds it; and the command whitens a large page at a given
// strength in far less memory than the page's pixels.
#include <gtest/gtest.h>
#include <sched.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ImageIO.h"
#include "TestSupport.h"

namespace nuv {
namespace e2e {
namespace {

using imageio::PageShape;
using imageio::PageView;
using imageio::RowBuffer;

// Paper with lines of text in the top third, noise (as much detail as a
// photograph has) in the middle and white below, so that the parts of a
// PNG page compress best in different ways.
Page MixedPage(std::uint32_t width, std::uint32_t height, PixelFormat format) {
  Page page = imageio::MakePage(width, height, format, 300);
  std::uint32_t state = 2024;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = page.row(y);
    for (std::size_t i = 0; i < page.rowBytes(); ++i) {
      state = state * 1664525U + 1013904223U;
      if (y < height / 3) {
        const bool ink = (y / 9) % 4 == 0 && (i / 13) % 3 == 0;
        row[i] = static_cast<std::uint8_t>(ink ? 40 : 205 + (state >> 29));
      } else if (y < 2 * height / 3) {
        row[i] = static_cast<std::uint8_t>(state >> 24);
      } else {
        row[i] = 255;
      }
    }
  }
  return page;
}

// The shape of a page as a reader that makes its rows in order (in units
// of `unit` rows) says it.
PageShape InOrder(const Page& page, std::uint32_t unit) {
  PageShape shape = imageio::ViewOf(page).shape;
  shape.rowsInOrder = true;
  shape.ringUnit = unit;
  shape.rowsAhead = unit;
  return shape;
}

// The page written by name from rows that come through a ring, which is
// filled as far ahead as the writer allows: a row read after the writer
// said it was done with it has been overwritten by then, and the file
// shows it.
void WriteThroughRing(const Page& page, FileFormat format, std::uint32_t ringRows,
                      const std::string& path) {
  const std::size_t rowBytes = page.rowBytes();
  std::vector<std::uint8_t> ring(ringRows * rowBytes);
  std::uint32_t filled = 0;
  std::uint32_t kept = 0;
  PageView view = imageio::ViewOf(page);
  view.rows = ring.data();
  view.ringRows = ringRows;
  view.awaitRows = [&](std::uint32_t rows, std::uint32_t keepFrom) {
    EXPECT_GE(keepFrom, kept) << "the writer took back rows it was done with";
    kept = std::max(kept, keepFrom);
    EXPECT_LE(rows, kept + ringRows) << "the writer wants more rows than the ring holds";
    const std::uint32_t upTo = std::min(page.height, kept + ringRows);
    for (; filled < upTo; ++filled) {
      std::memcpy(ring.data() + (filled % ringRows) * rowBytes, page.row(filled), rowBytes);
    }
    return filled;
  };
  imageio::PageWriter writer(path, format);
  writer.append(view);
}

struct RingCase {
  const char* name;
  FileFormat format;
  std::uint32_t width, height;
  PixelFormat pixels;
  std::uint32_t unit;  // the reader's strips
};

class WriterThroughARing : public ::testing::TestWithParam<RingCase> {};

// Pages of several waves of bands or strips; a ring of TIFF strips of 37
// rows is no multiple of the writer's strips, which then wrap round its end.
TEST_P(WriterThroughARing, WritesTheFileOfThePageInMemory) {
  const RingCase& c = GetParam();
  const Page page = MixedPage(c.width, c.height, c.pixels);
  const std::uint32_t ringRows = imageio::RingRowsFor(InOrder(page, c.unit), c.format);
  ASSERT_NE(ringRows, 0U) << "the page is too small for a ring on this machine";
  ASSERT_LT(ringRows, page.height / 2);
  ASSERT_EQ(ringRows % c.unit, 0U);
  ScratchFolder folder;
  WriteThroughRing(page, c.format, ringRows, folder / "ring");
  imageio::WritePages(folder / "whole", {page}, c.format);
  const std::string ring = ReadFile(folder / "ring");
  ASSERT_FALSE(ring.empty());
  EXPECT_TRUE(ring == ReadFile(folder / "whole")) << "the files differ";
  if (c.format != FileFormat::Jpeg) {
    EXPECT_TRUE(imageio::ReadPage(folder / "ring", 0).pixels == page.pixels);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WriterThroughARing,
    ::testing::Values(RingCase{"PngGrey", FileFormat::Png, 1000, 24000, PixelFormat::Grey8, 1},
                      RingCase{"PngRgb", FileFormat::Png, 999, 9000, PixelFormat::Rgb24, 1},
                      RingCase{"TiffGreyOddStrips", FileFormat::Tiff, 1000, 12000,
                               PixelFormat::Grey8, 37},
                      RingCase{"TiffRgb", FileFormat::Tiff, 999, 5000, PixelFormat::Rgb24, 1},
                      RingCase{"JpegRgb", FileFormat::Jpeg, 640, 1500, PixelFormat::Rgb24, 64}),
    [](const ::testing::TestParamInfo<RingCase>& param) { return std::string(param.param.name); });

// A PNG page turned upright on writing needs its stored rows whole: it
// waits for them all before its first row, and comes out upright.
TEST(WriterThroughARing, TurnedPngPageWaitsForTheWholePage) {
  Page page = MixedPage(300, 200, PixelFormat::Grey8);
  page.metadata.orientation = imageio::Orientation::RightTop;
  EXPECT_EQ(imageio::RingRowsFor(InOrder(page, 1), FileFormat::Png), 0U);
  std::vector<std::uint32_t> asked;
  PageView view = imageio::ViewOf(page);
  view.awaitRows = [&](std::uint32_t rows, std::uint32_t) {
    asked.push_back(rows);
    return page.height;
  };
  ScratchFolder folder;
  imageio::PageWriter(folder / "turned.png", FileFormat::Png).append(view);
  EXPECT_EQ(asked, std::vector<std::uint32_t>{page.height});
  EXPECT_TRUE(imageio::ReadPage(folder / "turned.png", 0).pixels ==
              imageio::UprightPage(page).pixels);
}

// Reads page 0 into a ring of `ringRows` rows (0: the least the reader
// takes), copying each report's rows out as it comes.
Page ReadThroughRing(const std::string& path, std::uint32_t ringRows = 0) {
  Page page;
  std::vector<std::uint8_t> ring;
  std::uint32_t copied = 0;
  imageio::ReadPageInto(path, 0, imageio::ReadOptions(), [&](const PageShape& shape) {
    EXPECT_TRUE(shape.rowsInOrder);
    page = imageio::MakePage(shape.width, shape.height, shape.format, shape.dpi);
    if (ringRows == 0) {
      const std::uint32_t unit = std::max<std::uint32_t>(1, shape.ringUnit);
      ringRows = (std::max(shape.rowsAhead, unit) + unit - 1) / unit * unit;
    }
    ring.resize(ringRows * page.rowBytes());
    RowBuffer rows(ring.data(), page.rowBytes());
    rows.ringRows = ringRows;
    rows.rowsDone = [&](std::uint32_t done) {
      for (; copied < done; ++copied) {
        std::memcpy(page.row(copied), ring.data() + (copied % ringRows) * page.rowBytes(),
                    page.rowBytes());
      }
    };
    return rows;
  });
  EXPECT_EQ(copied, page.height);
  return page;
}

// Deflate strips inflated in waves (the file writer's), strips of a few
// rows through libtiff (predictor, LZW), JPEG and PNG rows.
TEST(ReaderIntoARing, PutsEveryRowWhereTheRingsConsumerFindsIt) {
  ScratchFolder folder;
  const Page grey = MixedPage(1000, 6000, PixelFormat::Grey8);
  const Page colour = MixedPage(501, 1300, PixelFormat::Rgb24);
  imageio::WritePages(folder / "grey.tif", {grey}, FileFormat::Tiff);
  imageio::WritePages(folder / "grey.png", {grey}, FileFormat::Png);
  imageio::WritePages(folder / "colour.png", {colour}, FileFormat::Png);
  imageio::WritePages(folder / "colour.jpg", {colour}, FileFormat::Jpeg);
  TiffSettings predicted;
  predicted.compression = COMPRESSION_ADOBE_DEFLATE;
  predicted.rowsPerStrip = 37;
  WriteTiffWithLibtiff(folder / "predicted.tif", colour, predicted);
  TiffSettings lzw;
  lzw.compression = COMPRESSION_LZW;
  lzw.rowsPerStrip = 1;
  WriteTiffWithLibtiff(folder / "lzw.tif", grey, lzw);
  TiffSettings plain;
  plain.compression = COMPRESSION_ADOBE_DEFLATE;
  plain.predictor = false;
  plain.rowsPerStrip = 23;
  WriteTiffWithLibtiff(folder / "odd-strips.tif", colour, plain);
  for (const char* name : {"grey.tif", "grey.png", "colour.png", "colour.jpg", "predicted.tif",
                           "lzw.tif", "odd-strips.tif"}) {
    SCOPED_TRACE(name);
    const Page whole = imageio::ReadPage(folder / name, 0);
    const Page ringed = ReadThroughRing(folder / name);
    EXPECT_EQ(ringed.width, whole.width);
    EXPECT_TRUE(ringed.pixels == whole.pixels);
  }
}

TEST(ReaderIntoARing, RefusesARingTooSmallForItsStrips) {
  ScratchFolder folder;
  const Page colour = MixedPage(501, 300, PixelFormat::Rgb24);
  TiffSettings plain;
  plain.compression = COMPRESSION_ADOBE_DEFLATE;
  plain.predictor = false;
  plain.rowsPerStrip = 23;
  WriteTiffWithLibtiff(folder / "in.tif", colour, plain);
  imageio::WritePages(folder / "in.png", {colour}, FileFormat::Png);
  // Not a whole number of strips; fewer rows than the reader makes ahead.
  for (const auto& [name, rows] :
       {std::pair<const char*, std::uint32_t>{"in.tif", 30}, {"in.tif", 22}, {"in.png", 63}}) {
    SCOPED_TRACE(std::string(name) + " into " + std::to_string(rows));
    try {
      ReadThroughRing(folder / name, rows);
      ADD_FAILURE() << "read into a ring too small";
    } catch (const imageio::ImageError& error) {
      EXPECT_NE(std::string(error.what()).find("no room for the page's rows"), std::string::npos)
          << error.what();
    }
  }
}

// A few of the processors this process may use, as a taskset list: the
// rows in flight grow with the codec threads, the ring with them.
std::string SomeProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::string list;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "0";
  int taken = 0;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE && taken < 4; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    list += (taken++ > 0 ? "," : "") + std::to_string(cpu);
  }
  return list;
}

class LargePage : public ::testing::TestWithParam<const char*> {};

// A page of 96 MB whitened at a given strength goes through in bands: the
// command's peak is far below the page's pixels (it held the page whole,
// and more, before), and the pixels are the engine's.
TEST_P(LargePage, StreamsInFarLessMemoryThanItsPixels) {
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer's own bookkeeping moves the peak";
  const std::string extension = GetParam();
  const std::uint32_t width = 8000;
  const std::uint32_t height = 12000;
  const long pageKiB = static_cast<long>(width) * height / 1024;
  ScratchFolder folder;
  const std::string input = folder / ("page." + extension);
  const FileFormat format = extension == "png" ? FileFormat::Png : FileFormat::Tiff;
  // Made again for the check: a child forked while the test holds the page
  // would count it in its own peak.
  imageio::WritePages(input, {MixedPage(width, height, PixelFormat::Grey8)}, format);
  const std::string output = folder / ("out." + extension);
  const ProgramResult run =
      RunProgram({"/usr/bin/taskset", "-c", SomeProcessors(), kWhitener, "-q", "--jobs", "1",
                  "--strength", "50", "--background", "global", input, "-o", output});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_LT(run.peakKiB, pageKiB / 2)
      << "peak " << run.peakKiB << " KiB for a page of " << pageKiB << " KiB";
  const Page written = imageio::ReadPage(output, 0);
  EXPECT_TRUE(written.pixels ==
              WhitenedByEngine(MixedPage(width, height, PixelFormat::Grey8), 50).pixels);
}

INSTANTIATE_TEST_SUITE_P(Formats, LargePage, ::testing::Values("png", "tif"));

}  // namespace
}  // namespace e2e
}  // namespace nuv
