// The image-file layer through real files: round trips, the rules that
// turn every kind of page into grey or RGB, multi-page TIFF, and the
// refusal of bad input with a message naming the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ImageIO.h"
#include "ReplacementFile.h"
#include "TestSupport.h"

namespace nuv {
namespace e2e {
namespace {

using imageio::ImageError;

// An odd width, so that rows never fall on word boundaries.
Page PatternPage(PixelFormat format, int dpi) {
  Page page = imageio::MakePage(37, 23, format, dpi);
  for (std::uint32_t y = 0; y < page.height; ++y) {
    for (std::size_t i = 0; i < page.rowBytes(); ++i) {
      page.row(y)[i] = static_cast<std::uint8_t>(i * 7 + y * 13);
    }
  }
  return page;
}

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ImageError& error) {
    return error.what();
  }
  return "(no error)";
}

struct RoundTrip {
  const char* extension;
  PixelFormat format;
  int dpiBack;  // PNM has no resolution
};

class LosslessRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(LosslessRoundTrip, GivesBackPixelsAndResolution) {
  const RoundTrip& trip = GetParam();
  ScratchFolder folder;
  const std::string path = folder / (std::string("page.") + trip.extension);
  const Page written = PatternPage(trip.format, 300);
  imageio::WritePages(path, {written}, *imageio::FormatForExtension(path));
  const Page read = imageio::ReadPage(path, 0);
  EXPECT_EQ(PageDifference(written, read), "");
  EXPECT_EQ(read.dpi, trip.dpiBack);
}

INSTANTIATE_TEST_SUITE_P(Formats, LosslessRoundTrip,
                         ::testing::Values(RoundTrip{"png", PixelFormat::Grey8, 300},
                                           RoundTrip{"png", PixelFormat::Rgb24, 300},
                                           RoundTrip{"tif", PixelFormat::Grey8, 300},
                                           RoundTrip{"tif", PixelFormat::Rgb24, 300},
                                           RoundTrip{"pgm", PixelFormat::Grey8, 0},
                                           RoundTrip{"ppm", PixelFormat::Rgb24, 0},
                                           RoundTrip{"bmp", PixelFormat::Grey8, 300},
                                           RoundTrip{"bmp", PixelFormat::Rgb24, 300}),
                         [](const ::testing::TestParamInfo<RoundTrip>& param) {
                           return std::string(param.param.extension) +
                                  (param.param.format == PixelFormat::Grey8 ? "_grey" : "_rgb");
                         });

// Inputs that Leptonica makes in depths and layouts other than ours.
class Normalisation : public ::testing::Test {
 protected:
  std::string Write(PIX* pix, const char* name, l_int32 format) {
    const std::string path = m_folder / name;
    pixSetResolution(pix, 200, 200);
    EXPECT_EQ(pixWrite(path.c_str(), pix, format), 0);
    pixDestroy(&pix);
    return path;
  }

  ScratchFolder m_folder;
};

TEST_F(Normalisation, OneBitBecomesGreyWithSetBitsBlack) {
  for (const auto& [name, format] :
       {std::pair{"bits.png", IFF_PNG}, std::pair{"bits.tif", IFF_TIFF_G4},
        std::pair{"bits.pbm", IFF_PNM}}) {
    PIX* pix = pixCreate(9, 4, 1);
    pixSetPixel(pix, 3, 1, 1);
    pixSetPixel(pix, 8, 3, 1);
    const Page page = imageio::ReadPage(Write(pix, name, format), 0);
    ASSERT_EQ(page.format, PixelFormat::Grey8) << name;
    EXPECT_EQ(page.row(1)[3], 0) << name;
    EXPECT_EQ(page.row(3)[8], 0) << name;
    EXPECT_EQ(page.row(0)[0], 255) << name;
    EXPECT_EQ(page.row(3)[7], 255) << name;
  }
}

TEST_F(Normalisation, GreyPaletteGivesGreyAndColourPaletteGivesRgb) {
  PIX* grey = pixCreate(4, 2, 8);
  pixSetPixel(grey, 1, 0, 77);
  const Page greyPage =
      imageio::ReadPage(Write(pixConvertGrayToColormap(grey), "grey.png", IFF_PNG), 0);
  pixDestroy(&grey);
  EXPECT_EQ(greyPage.format, PixelFormat::Grey8);
  EXPECT_EQ(greyPage.row(0)[1], 77);

  PIX* colour = pixCreate(4, 2, 8);
  PIXCMAP* palette = pixcmapCreate(8);
  pixcmapAddColor(palette, 250, 240, 200);
  pixcmapAddColor(palette, 10, 20, 180);
  pixSetColormap(colour, palette);
  pixSetPixel(colour, 2, 1, 1);
  const Page colourPage = imageio::ReadPage(Write(colour, "colour.png", IFF_PNG), 0);
  ASSERT_EQ(colourPage.format, PixelFormat::Rgb24);
  const std::uint8_t* pixel = colourPage.row(1) + 2 * 3;
  EXPECT_EQ((std::array<int, 3>{pixel[0], pixel[1], pixel[2]}), (std::array<int, 3>{10, 20, 180}));
  const std::uint8_t* background = colourPage.row(0);
  EXPECT_EQ((std::array<int, 3>{background[0], background[1], background[2]}),
            (std::array<int, 3>{250, 240, 200}));
}

TEST_F(Normalisation, SixteenBitSamplesKeepTheirHighByte) {
  for (const auto& [name, format] :
       {std::pair{"deep.png", IFF_PNG}, std::pair{"deep.pgm", IFF_PNM}}) {
    PIX* pix = pixCreate(3, 2, 16);
    pixSetPixel(pix, 0, 0, 0x12F0);
    pixSetPixel(pix, 2, 1, 0xFE01);
    const Page page = imageio::ReadPage(Write(pix, name, format), 0);
    ASSERT_EQ(page.format, PixelFormat::Grey8) << name;
    EXPECT_EQ(page.row(0)[0], 0x12) << name;
    EXPECT_EQ(page.row(1)[2], 0xFE) << name;
    EXPECT_EQ(page.row(1)[0], 0) << name;
  }
}

TEST_F(Normalisation, AlphaIsCompositedOverWhite) {
  PIX* pix = pixCreate(3, 1, 32);
  pixSetSpp(pix, 4);
  l_uint32 value = 0;
  composeRGBAPixel(20, 40, 60, 0, &value);  // transparent
  pixSetPixel(pix, 0, 0, value);
  composeRGBAPixel(20, 40, 60, 255, &value);  // opaque
  pixSetPixel(pix, 1, 0, value);
  composeRGBAPixel(0, 0, 0, 128, &value);  // half
  pixSetPixel(pix, 2, 0, value);
  const Page page = imageio::ReadPage(Write(pix, "alpha.png", IFF_PNG), 0);
  ASSERT_EQ(page.format, PixelFormat::Rgb24);
  const std::uint8_t* row = page.row(0);
  EXPECT_EQ((std::array<int, 3>{row[0], row[1], row[2]}), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ((std::array<int, 3>{row[3], row[4], row[5]}), (std::array<int, 3>{20, 40, 60}));
  EXPECT_NEAR(row[6], 127, 1);
}

TEST(MultiPageTiff, KeepsEveryPageWithItsFormatAndResolution) {
  ScratchFolder folder;
  const std::string path = folder / "document.tif";
  const std::vector<Page> pages = {PatternPage(PixelFormat::Grey8, 300),
                                   PatternPage(PixelFormat::Rgb24, 150),
                                   PatternPage(PixelFormat::Grey8, 600)};
  imageio::WritePages(path, pages, FileFormat::Tiff);
  ASSERT_EQ(imageio::CountPages(path), 3);
  for (int i = 0; i < 3; ++i) {
    const Page read = imageio::ReadPage(path, i);
    EXPECT_EQ(PageDifference(pages[static_cast<std::size_t>(i)], read), "") << "page " << i + 1;
    EXPECT_EQ(read.dpi, pages[static_cast<std::size_t>(i)].dpi) << "page " << i + 1;
  }
  EXPECT_NE(ErrorOf([&] { imageio::ReadPage(path, 3); }).find("has no page 4"), std::string::npos);
}

TEST(MultiPageTiff, CutOffChainIsReportedNotShortened) {
  ScratchFolder folder;
  const std::string path = folder / "document.tif";
  imageio::WritePages(path,
                      {PatternPage(PixelFormat::Grey8, 300), PatternPage(PixelFormat::Rgb24, 300)},
                      FileFormat::Tiff);
  // Leptonica writes each page's directory behind its data, so the last
  // bytes hold the second page's directory.
  const std::string whole = ReadFile(path);
  WriteFile(path, whole.substr(0, whole.size() - 20));
  const std::string error = ErrorOf([&] { imageio::CountPages(path); });
  EXPECT_EQ(error.rfind(path + ": ", 0), 0U) << error;
  EXPECT_NE(error.find("truncated TIFF"), std::string::npos) << error;
}

// A document of `pages` small grey pages through one libtiff handle, so
// that making it costs no more than its size; page i is filled with
// i % 251 (and is `width` pixels wide).
void WriteLongTiff(const std::string& path, int pages, std::uint32_t width = 8) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  std::vector<std::uint8_t> pixels(width * 8);
  for (int i = 0; i < pages; ++i) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 8U);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8U);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    std::fill(pixels.begin(), pixels.end(), static_cast<std::uint8_t>(i % 251));
    ASSERT_EQ(TIFFWriteEncodedStrip(tiff, 0, pixels.data(), static_cast<tmsize_t>(pixels.size())),
              static_cast<tmsize_t>(pixels.size()));
    ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
  }
  TIFFClose(tiff);
}

// CPU time of the calling thread: unlike the time on the clock, it does
// not grow while a busy machine keeps the thread waiting.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Reads pages [first, first + count) in turn, checking that each is the one
// written there; gives the thread's CPU seconds it took.
double SecondsToReadInTurn(const std::string& path, int first, int count) {
  const double start = ThreadSeconds();
  for (int i = first; i < first + count; ++i) {
    const Page page = imageio::ReadPage(path, i);
    if (page.pixels.empty() || page.pixels[0] != i % 251) {
      ADD_FAILURE() << path << ": page " << i + 1 << " is not the page written there";
      break;
    }
  }
  return ThreadSeconds() - start;
}

// Each page is opened at its directory, found by one walk of the chain:
// the late pages of a long document cost what the pages of a short one do
// (reading by index would make each page cost in proportion to its
// number).  Each block of 50 pages of the long document is timed right
// beside a reading of the whole 50-page one, in CPU time of the thread, and
// the ratio is the median of the late blocks' ratios: a busy machine slows
// both alike and a stall in one of them changes nothing.
TEST(MultiPageTiff, LongDocumentCostsPerPageWhatAShortOneDoes) {
  constexpr int kBlock = 50;
  constexpr int kLongPages = 4000;
  ScratchFolder folder;
  const std::string shortPath = folder / "short.tif";
  const std::string longPath = folder / "long.tif";
  WriteLongTiff(shortPath, kBlock);
  WriteLongTiff(longPath, kLongPages);
  ASSERT_EQ(imageio::CountPages(shortPath), kBlock);
  ASSERT_EQ(imageio::CountPages(longPath), kLongPages);
  std::vector<double> ratios;
  for (int first = 0; first < kLongPages; first += kBlock) {
    const double longBlock = SecondsToReadInTurn(longPath, first, kBlock);
    const double shortDocument = SecondsToReadInTurn(shortPath, 0, kBlock);
    if (first >= kLongPages / 2) ratios.push_back(longBlock / shortDocument);
  }
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios[ratios.size() / 2];
  EXPECT_LT(median, 10) << "pages 2001-4000 of 4000 took " << median
                        << " times as long per page as the pages of a 50-page document";
}

// The walk is kept between reads only while the file is the one walked.
TEST(MultiPageTiff, FileReplacedBetweenReadsGivesTheNewFilesPages) {
  ScratchFolder folder;
  const std::string path = folder / "document.tif";
  WriteLongTiff(path, 3);
  EXPECT_EQ(imageio::ReadPage(path, 2).pixels[0], 2);
  WriteLongTiff(path, 6, 12);
  const Page page = imageio::ReadPage(path, 5);
  EXPECT_EQ(page.width, 12U);
  EXPECT_EQ(page.pixels[0], 5);
  WriteLongTiff(path, 2);
  EXPECT_NE(ErrorOf([&] { imageio::ReadPage(path, 4); }).find("has no page 5 (it has 2 pages)"),
            std::string::npos);
}

TEST(PageWriter, SinglePageFormatRefusesASecondPage) {
  ScratchFolder folder;
  imageio::PageWriter writer(folder / "one.png", FileFormat::Png);
  writer.append(PatternPage(PixelFormat::Grey8, 0));
  EXPECT_NE(ErrorOf([&] { writer.append(PatternPage(PixelFormat::Grey8, 0)); }).find("one page"),
            std::string::npos);
}

// A PNG that is nothing but a header announcing a huge page.
std::string HugePngHeader(std::uint32_t width, std::uint32_t height) {
  std::string chunk = "IHDR";
  for (std::uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      chunk += static_cast<char>((value >> shift) & 0xFF);
  }
  chunk += std::string("\x08\x00\x00\x00\x00", 5);
  std::uint32_t crc = 0xFFFFFFFFU;
  for (char byte : chunk) {
    crc ^= static_cast<unsigned char>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  crc ^= 0xFFFFFFFFU;
  std::string file = "\x89PNG\r\n\x1a\n";
  file += std::string("\x00\x00\x00\x0d", 4) + chunk;
  for (int shift = 24; shift >= 0; shift -= 8) file += static_cast<char>((crc >> shift) & 0xFF);
  return file + std::string("\x00\x00\x00\x00IEND\xae\x42\x60\x82", 12);
}

struct BadFile {
  const char* label;
  std::function<void(const std::string& path)> make;
  const char* reason;
};

class BadFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadFiles, AreRefusedWithFileNameAndReason) {
  ScratchFolder folder;
  const std::string path = folder / GetParam().label;
  GetParam().make(path);
  const std::string error = ErrorOf([&] { imageio::ReadPage(path, 0); });
  EXPECT_EQ(error.rfind(path + ": ", 0), 0U) << error;
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

std::string HeadOf(const std::string& sample, std::size_t bytes) {
  return ReadFile(kSamples + "/" + sample).substr(0, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BadFiles,
    ::testing::Values(
        BadFile{"missing.png", [](const std::string&) {}, "No such file"},
        BadFile{"empty.png", [](const std::string& p) { WriteFile(p, ""); }, "empty file"},
        BadFile{"notes.png", [](const std::string& p) { WriteFile(p, "just some words\n"); },
                "not an image file"},
        BadFile{"cut.png",
                [](const std::string& p) { WriteFile(p, HeadOf("newspaper-photo.png", 30000)); },
                "corrupt or truncated PNG"},
        BadFile{"cut.jpg",
                [](const std::string& p) { WriteFile(p, HeadOf("book-page-colour.jpg", 20000)); },
                "corrupt or truncated JPEG"},
        BadFile{"garbled.png",
                [](const std::string& p) {
                  std::string bytes = ReadFile(kSamples + "/page-uneven-light-grey.png");
                  for (std::size_t i = 200; i < bytes.size(); i += 7) bytes[i] = '\x5a';
                  WriteFile(p, bytes);
                },
                "corrupt or truncated PNG"},
        BadFile{"huge.png", [](const std::string& p) { WriteFile(p, HugePngHeader(60000, 60000)); },
                "megapixels"}),
    [](const ::testing::TestParamInfo<BadFile>& param) {
      std::string name = param.param.label;
      for (char& c : name) {
        if (c == '.') c = '_';
      }
      return name;
    });

TEST(PixelLimit, RefusesPagesAboveTheLimit) {
  imageio::ReadOptions options;
  options.pixelLimit = 100000;  // the page has 358 x 287 = 102746
  const std::string path = kSamples + "/book-scan-gutter-grey.jpg";
  EXPECT_NE(ErrorOf([&] { imageio::ReadPage(path, 0, options); }).find("megapixels"),
            std::string::npos);
  options.pixelLimit = 102746;
  EXPECT_EQ(imageio::ReadPage(path, 0, options).width, 358U);
}

// The message shows as many decimals as it takes to see that the page is
// over the limit, down to a single pixel.
TEST(PixelLimit, TheMessageTellsThePageAndTheLimitApart) {
  const std::string path = kSamples + "/book-scan-gutter-grey.jpg";  // 102746 pixels
  const struct {
    std::uint64_t limit;
    const char* text;
  } cases[] = {
      {10000, "(0.1 megapixels), more than the limit of 0.0 megapixels"},
      {50000, "(0.10 megapixels), more than the limit of 0.05 megapixels"},
      {100000, "(0.103 megapixels), more than the limit of 0.100 megapixels"},
      {102745, "(0.102746 megapixels), more than the limit of 0.102745 megapixels"},
  };
  for (const auto& c : cases) {
    imageio::ReadOptions options;
    options.pixelLimit = c.limit;
    const std::string error = ErrorOf([&] { imageio::ReadPage(path, 0, options); });
    EXPECT_NE(error.find(std::string("page 1 is 358x287 ") + c.text), std::string::npos)
        << c.limit << ": " << error;
  }
}

// The codecs' own warnings and errors are folded into messages, never
// printed: the newspaper sample makes libpng warn about its colour profile.
TEST(CodecChatter, NothingReachesStandardError) {
  ScratchFolder folder;
  const std::string cut = folder / "cut.jpg";
  WriteFile(cut, HeadOf("book-page-colour.jpg", 20000));
  const std::string captured = folder / "stderr.txt";
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int sink = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(sink, 0);
  dup2(sink, STDERR_FILENO);
  close(sink);
  const Page page = imageio::ReadPage(kSamples + "/newspaper-photo.png", 0);
  const std::string error = ErrorOf([&] { imageio::ReadPage(cut, 0); });
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(page.width, 558U);
  EXPECT_NE(error.find("Premature end of JPEG file"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(captured), "");
}

TEST(ReplacementFile, TargetAppearsOnlyOnCommitAndKeepsItsMode) {
  ScratchFolder folder;
  const std::string target = folder / "result.txt";
  WriteFile(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  {
    imageio::ReplacementFile file(target);
    std::fputs("half", file.stream());
  }
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(FolderEntries(folder.path()), std::vector<std::string>{"result.txt"});

  imageio::ReplacementFile file(target);
  std::fputs("new", file.stream());
  EXPECT_EQ(ReadFile(target), "old");
  file.commit();
  EXPECT_EQ(ReadFile(target), "new");
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640U);
  EXPECT_EQ(FolderEntries(folder.path()), std::vector<std::string>{"result.txt"});
}

// A stop asked for by the time the contents are complete (a signal while a
// page was encoded) keeps the old file, and leaves no temporary one.
TEST(ReplacementFile, StopBeforeCommitKeepsTheTarget) {
  ScratchFolder folder;
  const std::string target = folder / "result.txt";
  WriteFile(target, "old");
  {
    imageio::ReplacementFile file(target);
    std::fputs("new", file.stream());
    EXPECT_NE(ErrorOf([&] { file.commit([] { return true; }); }).find("interrupted"),
              std::string::npos);
    EXPECT_EQ(ReadFile(target), "old");
  }
  EXPECT_EQ(FolderEntries(folder.path()), std::vector<std::string>{"result.txt"});
}

}  // namespace
}  // namespace e2e
}  // namespace nuv
