// The two roads through the image-file layer: plain PNG, JPEG and TIFF
// pages straight through libpng, libjpeg and libtiff, everything else
// through Leptonica.  Both must give the
// same pages, every write setting must give back the exact pixels, rows go
// to and come from memory of any stride, and codec chatter of one thread
// never swallows what another thread writes to standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ImageIO.h"
#include "TestSupport.h"

namespace nuv {
namespace e2e {
namespace {

// Mostly paper (white) with some dark strokes, as whitened pages are, a
// busy pattern, as photographs are, or a photograph pasted on paper (the
// top third busy); they take different PNG filters and strategies.
enum class Content { MostlyWhite, Busy, Mixed };

Page MakePage(PixelFormat format, Content content, int dpi, std::uint32_t width = 203,
              std::uint32_t height = 61) {
  Page page = imageio::MakePage(width, height, format, dpi);
  for (std::uint32_t y = 0; y < page.height; ++y) {
    const bool busy = content == Content::Busy || (content == Content::Mixed && y < height / 3);
    for (std::size_t i = 0; i < page.rowBytes(); ++i) {
      const bool stroke = (i / 5 + y) % 11 == 0;
      page.row(y)[i] = busy     ? static_cast<std::uint8_t>(i * 31 + y * 17 + i * y)
                       : stroke ? static_cast<std::uint8_t>(40 + i % 60)
                                : 255;
    }
  }
  return page;
}

// The page that Leptonica's own reader makes of a file, by the rules of
// ImageIO.h for the kinds that the direct road takes.
Page ReadByLeptonica(const std::string& path) {
  PIX* pix = pixRead(path.c_str());
  EXPECT_NE(pix, nullptr) << path;
  const bool grey = pixGetDepth(pix) == 8;
  Page page = imageio::MakePage(static_cast<std::uint32_t>(pixGetWidth(pix)),
                                static_cast<std::uint32_t>(pixGetHeight(pix)),
                                grey ? PixelFormat::Grey8 : PixelFormat::Rgb24, pixGetXRes(pix));
  for (std::uint32_t y = 0; y < page.height; ++y) {
    for (std::uint32_t x = 0; x < page.width; ++x) {
      l_uint32 value = 0;
      pixGetPixel(pix, static_cast<l_int32>(x), static_cast<l_int32>(y), &value);
      if (grey) {
        page.row(y)[x] = static_cast<std::uint8_t>(value);
      } else {
        l_int32 r = 0, g = 0, b = 0;
        extractRGBValues(value, &r, &g, &b);
        std::uint8_t* pixel = page.row(y) + 3 * x;
        pixel[0] = static_cast<std::uint8_t>(r);
        pixel[1] = static_cast<std::uint8_t>(g);
        pixel[2] = static_cast<std::uint8_t>(b);
      }
    }
  }
  pixDestroy(&pix);
  return page;
}

struct WriteCase {
  const char* name;
  FileFormat format;
  imageio::WriteOptions options;
};

imageio::WriteOptions PngLevel(int level) {
  imageio::WriteOptions options;
  options.pngLevel = level;
  return options;
}

imageio::WriteOptions Tiff(imageio::TiffCompression compression) {
  imageio::WriteOptions options;
  options.tiffCompression = compression;
  return options;
}

class WriteSettings : public ::testing::TestWithParam<WriteCase> {};

// Small pages, and pages of many PNG bands and TIFF strips (each about
// 256 KiB of rows, compressed several at once and joined), which Leptonica
// (through libpng, which checks every chunk's CRC and the stream's
// Adler-32) reads back as written.
TEST_P(WriteSettings, KeepEveryPixelAndTheResolution) {
  ScratchFolder folder;
  const WriteCase& setting = GetParam();
  for (const PixelFormat format : {PixelFormat::Grey8, PixelFormat::Rgb24}) {
    for (const Content content : {Content::MostlyWhite, Content::Busy, Content::Mixed}) {
      for (const std::uint32_t height : {61U, 1301U}) {
        const std::uint32_t width = height == 61 ? 203 : 997;
        const Page written = MakePage(format, content, 300, width, height);
        const std::string path = folder / "page";
        imageio::WritePages(path, {written}, setting.format, setting.options);
        const Page read = imageio::ReadPage(path, 0);
        SCOPED_TRACE(std::string(format == PixelFormat::Grey8 ? "grey " : "rgb ") +
                     (content == Content::Busy          ? "busy"
                      : content == Content::MostlyWhite ? "mostly white"
                                                        : "mixed") +
                     " " + std::to_string(width) + "x" + std::to_string(height));
        EXPECT_EQ(PageDifference(written, read), "");
        EXPECT_EQ(read.dpi, 300);
        EXPECT_EQ(PageDifference(written, ReadByLeptonica(path)), "");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, WriteSettings,
    ::testing::Values(WriteCase{"png_level_0", FileFormat::Png, PngLevel(0)},
                      WriteCase{"png_level_1", FileFormat::Png, PngLevel(1)},
                      WriteCase{"png_level_6", FileFormat::Png, PngLevel(6)},
                      WriteCase{"png_level_9", FileFormat::Png, PngLevel(9)},
                      WriteCase{"tiff_deflate", FileFormat::Tiff,
                                Tiff(imageio::TiffCompression::Deflate)},
                      WriteCase{"tiff_lzw", FileFormat::Tiff, Tiff(imageio::TiffCompression::Lzw)}),
    [](const ::testing::TestParamInfo<WriteCase>& param) { return param.param.name; });

// A page of many bands, stored on its side or mirrored, is written as PNG
// turned upright, each band turning its own rows.
TEST(WriteSettings, PngOfATurnedPageIsTheUprightPage) {
  ScratchFolder folder;
  for (int orientation = 1; orientation <= 8; ++orientation) {
    Page page = MakePage(PixelFormat::Rgb24, Content::Mixed, 200, 997, 701);
    page.metadata.orientation = imageio::OrientationFromTag(static_cast<unsigned>(orientation));
    const std::string path = folder / "page.png";
    imageio::WritePages(path, {page}, FileFormat::Png);
    EXPECT_EQ(PageDifference(imageio::UprightPage(page), imageio::ReadPage(path, 0)), "")
        << "orientation " << orientation;
  }
}

TEST(WriteSettings, PngLevelOutsideTheRangeIsRefused) {
  ScratchFolder folder;
  for (const int level : {-1, 10}) {
    imageio::PageWriter writer(folder / "page.png", FileFormat::Png, PngLevel(level));
    EXPECT_THROW(writer.append(MakePage(PixelFormat::Grey8, Content::Busy, 0)),
                 imageio::ImageError);
  }
}

// A PNG written by libpng itself, with settings that Leptonica never uses.
void WritePngWithLibpng(const std::string& path, const Page& page, bool interlaced,
                        png_uint_32 pixelsPerMetre) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, page.width, page.height, 8,
               page.format == PixelFormat::Rgb24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, pixelsPerMetre, pixelsPerMetre, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  for (std::uint32_t y = 0; y < page.height; ++y) {
    rows.push_back(const_cast<png_bytep>(page.row(y)));
  }
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

struct DirectCase {
  const char* name;
  PixelFormat format;
  bool interlaced;
  png_uint_32 pixelsPerMetre;  // 2835: 72 dpi, 3780: 96 dpi, 11811: 300 dpi
};

class DirectPng : public ::testing::TestWithParam<DirectCase> {};

TEST_P(DirectPng, GivesWhatLeptonicaReads) {
  ScratchFolder folder;
  const DirectCase& kind = GetParam();
  const std::string path = folder / "page.png";
  WritePngWithLibpng(path, MakePage(kind.format, Content::Busy, 0), kind.interlaced,
                     kind.pixelsPerMetre);
  const Page expected = ReadByLeptonica(path);
  const Page read = imageio::ReadPage(path, 0);
  EXPECT_EQ(PageDifference(expected, read), "");
  EXPECT_EQ(read.dpi, expected.dpi);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DirectPng,
    ::testing::Values(DirectCase{"grey_72dpi", PixelFormat::Grey8, false, 2835},
                      DirectCase{"rgb_96dpi", PixelFormat::Rgb24, false, 3780},
                      DirectCase{"grey_interlaced_300dpi", PixelFormat::Grey8, true, 11811},
                      DirectCase{"rgb_interlaced_odd", PixelFormat::Rgb24, true, 12345}),
    [](const ::testing::TestParamInfo<DirectCase>& param) { return param.param.name; });

TEST(DirectPng, BundledPngSamplesMatchLeptonica) {
  for (const char* name : {"newspaper-photo.png", "page-uneven-light-grey.png"}) {
    const std::string path = kSamples + "/" + name;
    const Page expected = ReadByLeptonica(path);
    const Page read = imageio::ReadPage(path, 0);
    EXPECT_EQ(PageDifference(expected, read), "") << name;
    EXPECT_EQ(read.dpi, expected.dpi) << name;
  }
}

// Rows wider than libpng's own default limit (a million pixels) are read
// as any others: the format allows 2^31 - 1, and the pixel limit decides.
TEST(DirectPng, RowsOfMoreThanAMillionPixelsAreRead) {
  ScratchFolder folder;
  const Page written = MakePage(PixelFormat::Grey8, Content::Mixed, 300, 1000003, 2);
  const std::string path = folder / "wide.png";
  imageio::WritePages(path, {written}, FileFormat::Png, PngLevel(1));
  const Page read = imageio::ReadPage(path, 0);
  EXPECT_EQ(PageDifference(written, read), "");
}

// WebP holds at most 16383 pixels across and down; a page beyond that is
// refused with the reason rather than the encoder's bare failure.
TEST(WriteSettings, WebpBeyondItsSizeSaysWhy) {
  ScratchFolder folder;
  const std::string path = folder / "page.webp";
  imageio::WritePages(path, {MakePage(PixelFormat::Rgb24, Content::Mixed, 300, 16383, 2)},
                      FileFormat::Webp, imageio::WriteOptions());
  EXPECT_EQ(imageio::ReadPage(path, 0).width, 16383U);
  const std::string wide = folder / "wide.webp";
  try {
    imageio::WritePages(wide, {MakePage(PixelFormat::Rgb24, Content::Mixed, 300, 16384, 2)},
                        FileFormat::Webp, imageio::WriteOptions());
    ADD_FAILURE() << "a page of 16384 pixels across was written as WebP";
  } catch (const imageio::ImageError& error) {
    EXPECT_NE(std::string(error.what()).find("16384x2: WebP holds at most 16383"),
              std::string::npos)
        << error.what();
  }
}

// Files written here carry the resolution that Leptonica reads back.
TEST(DirectPng, WrittenResolutionIsReadBackByLeptonica) {
  ScratchFolder folder;
  for (const int dpi : {0, 1, 72, 96, 150, 200, 300, 301, 600, 1200, 2400}) {
    const std::string path = folder / "page.png";
    imageio::WritePages(path, {MakePage(PixelFormat::Grey8, Content::MostlyWhite, dpi)},
                        FileFormat::Png);
    EXPECT_EQ(ReadByLeptonica(path).dpi, dpi);
    EXPECT_EQ(imageio::ReadPage(path, 0).dpi, dpi);
  }
}

// A JPEG written by libjpeg itself, with the density in any unit.
void WriteJpegWithLibjpeg(const std::string& path, const Page& page, UINT8 densityUnit,
                          UINT16 density) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  const bool grey = page.format == PixelFormat::Grey8;
  cinfo.image_width = page.width;
  cinfo.image_height = page.height;
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  cinfo.density_unit = densityUnit;
  cinfo.X_density = density;
  cinfo.Y_density = density;
  jpeg_start_compress(&cinfo, TRUE);
  for (std::uint32_t y = 0; y < page.height; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(page.row(y));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
}

struct JpegCase {
  const char* name;
  PixelFormat format;
  UINT8 densityUnit;  // 0 none, 1 per inch, 2 per centimetre
  UINT16 density;
};

class DirectJpeg : public ::testing::TestWithParam<JpegCase> {};

TEST_P(DirectJpeg, GivesWhatLeptonicaReads) {
  ScratchFolder folder;
  const JpegCase& kind = GetParam();
  const std::string path = folder / "page.jpg";
  WriteJpegWithLibjpeg(path, MakePage(kind.format, Content::Busy, 0), kind.densityUnit,
                       kind.density);
  const Page expected = ReadByLeptonica(path);
  const Page read = imageio::ReadPage(path, 0);
  EXPECT_EQ(PageDifference(expected, read), "");
  EXPECT_EQ(read.dpi, expected.dpi);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DirectJpeg,
                         ::testing::Values(JpegCase{"grey_no_density", PixelFormat::Grey8, 0, 1},
                                           JpegCase{"rgb_per_inch", PixelFormat::Rgb24, 1, 300},
                                           JpegCase{"grey_per_cm", PixelFormat::Grey8, 2, 118},
                                           JpegCase{"rgb_per_cm", PixelFormat::Rgb24, 2, 59}),
                         [](const ::testing::TestParamInfo<JpegCase>& param) {
                           return param.param.name;
                         });

// The pixels are Leptonica's; the resolution is the JFIF header's, as
// Leptonica reads it, or the EXIF block's where there is no JFIF header
// (the colour page's), which Leptonica does not read.
TEST(DirectJpeg, BundledJpegSamplesMatchLeptonica) {
  const struct {
    const char* name;
    int dpi;
  } samples[] = {{"book-page-colour.jpg", 72}, {"book-scan-gutter-grey.jpg", 149}};
  for (const auto& sample : samples) {
    const std::string path = kSamples + "/" + sample.name;
    const Page expected = ReadByLeptonica(path);
    const Page read = imageio::ReadPage(path, 0);
    EXPECT_EQ(PageDifference(expected, read), "") << sample.name;
    EXPECT_EQ(read.dpi, sample.dpi) << sample.name;
  }
}

// The same settings as Leptonica's writer, so the very same bytes.
TEST(DirectJpeg, WritesTheBytesLeptonicaWrites) {
  ScratchFolder folder;
  for (const PixelFormat format : {PixelFormat::Grey8, PixelFormat::Rgb24}) {
    for (const int dpi : {0, 300}) {
      const Page page = MakePage(format, Content::Busy, dpi);
      const std::string ours = folder / "ours.jpg";
      imageio::WritePages(ours, {page}, FileFormat::Jpeg);
      const std::string pnm = folder / "page.pnm";
      imageio::WritePages(pnm, {page}, FileFormat::Pnm);
      PIX* pix = pixRead(pnm.c_str());
      ASSERT_NE(pix, nullptr);
      pixSetResolution(pix, dpi, dpi);
      l_uint8* bytes = nullptr;
      size_t size = 0;
      ASSERT_EQ(pixWriteMemJpeg(&bytes, &size, pix, 92, 0), 0);
      const std::string theirs(reinterpret_cast<const char*>(bytes), size);
      lept_free(bytes);
      pixDestroy(&pix);
      EXPECT_TRUE(ReadFile(ours) == theirs)
          << (format == PixelFormat::Grey8 ? "grey" : "rgb") << " at " << dpi << " dpi";
    }
  }
}

// Damaged files are refused exactly where Leptonica refuses them: cut off
// at any point, or with bytes of the compressed data overwritten.
TEST(DirectJpeg, RefusesWhatLeptonicaRefuses) {
  ScratchFolder folder;
  const std::string whole = ReadFile(kSamples + "/book-page-colour.jpg");
  std::vector<std::pair<std::string, std::string>> damaged;
  for (const double share : {0.02, 0.3, 0.6, 0.97, 0.9995}) {
    damaged.emplace_back(
        "cut at " + std::to_string(share),
        whole.substr(0, static_cast<std::size_t>(static_cast<double>(whole.size()) * share)));
  }
  std::string garbled = whole;
  for (std::size_t i = whole.size() / 2; i < whole.size() / 2 + 64; ++i) garbled[i] = '\x3c';
  damaged.emplace_back("garbled", garbled);
  for (const auto& [label, bytes] : damaged) {
    const std::string path = folder / "damaged.jpg";
    WriteFile(path, bytes);
    PIX* pix = pixRead(path.c_str());
    const bool leptonicaReads = pix != nullptr;
    pixDestroy(&pix);
    std::string error;
    try {
      imageio::ReadPage(path, 0);
    } catch (const imageio::ImageError& failure) {
      error = failure.what();
    }
    EXPECT_EQ(error.empty(), leptonicaReads) << label << ": " << error;
    if (!error.empty()) {
      EXPECT_NE(error.find("corrupt or truncated JPEG data ("), std::string::npos) << error;
    }
  }
}

// A TIFF written by libtiff itself, with settings that Leptonica never
// uses: any compression, rows per strip and resolution unit.
struct TiffCase {
  const char* name;
  PixelFormat format;
  std::uint16_t compression;
  std::uint32_t rowsPerStrip;
  std::uint16_t resolutionUnit;  // 0: no resolution tags
  float resolution;
};

TiffSettings SettingsOf(const TiffCase& kind) {
  TiffSettings settings;
  settings.compression = kind.compression;
  settings.rowsPerStrip = kind.rowsPerStrip;
  settings.resolutionUnit = kind.resolutionUnit;
  settings.x = kind.resolution;
  settings.y = kind.resolution;
  return settings;
}

class DirectTiff : public ::testing::TestWithParam<TiffCase> {};

// Straight into packed rows (whole strips) and into padded rows (a row at
// a time), the same page as Leptonica's.
TEST_P(DirectTiff, GivesWhatLeptonicaReads) {
  ScratchFolder folder;
  const TiffCase& kind = GetParam();
  const std::string path = folder / "page.tif";
  WriteTiffWithLibtiff(path, MakePage(kind.format, Content::Busy, 0), SettingsOf(kind));
  const Page expected = ReadByLeptonica(path);
  const Page read = imageio::ReadPage(path, 0);
  EXPECT_EQ(PageDifference(expected, read), "");
  EXPECT_EQ(read.dpi, expected.dpi);

  std::vector<std::uint8_t> memory;
  std::size_t stride = 0;
  imageio::ReadPageInto(path, 0, imageio::ReadOptions(), [&](const imageio::PageShape& shape) {
    stride = shape.width * imageio::BytesPerPixel(shape.format) + 3;
    memory.assign(stride * shape.height, 0);
    return imageio::RowBuffer{memory.data(), stride};
  });
  Page padded = imageio::MakePage(expected.width, expected.height, expected.format, expected.dpi);
  for (std::uint32_t y = 0; y < padded.height; ++y) {
    std::copy_n(memory.data() + y * stride, padded.rowBytes(), padded.row(y));
  }
  EXPECT_EQ(PageDifference(expected, padded), "");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DirectTiff,
    ::testing::Values(TiffCase{"grey_uncompressed_one_strip", PixelFormat::Grey8, COMPRESSION_NONE,
                               61, 0, 0},
                      TiffCase{"rgb_deflate_strips_of_8_per_inch", PixelFormat::Rgb24,
                               COMPRESSION_ADOBE_DEFLATE, 8, RESUNIT_INCH, 299.7F},
                      TiffCase{"grey_lzw_row_strips_per_cm", PixelFormat::Grey8, COMPRESSION_LZW, 1,
                               RESUNIT_CENTIMETER, 118.11F},
                      TiffCase{"rgb_packbits_strips_of_7", PixelFormat::Rgb24, COMPRESSION_PACKBITS,
                               7, RESUNIT_INCH, 72},
                      TiffCase{"rgb_jpeg_strips_of_16", PixelFormat::Rgb24, COMPRESSION_JPEG, 16,
                               RESUNIT_INCH, 600}),
    [](const ::testing::TestParamInfo<TiffCase>& param) { return param.param.name; });

// Damaged strips are refused, grey and RGB alike, with libtiff's reason.
// (Leptonica refuses the grey page but reads the RGB one as whatever libtiff
// made of the damaged strips.)
TEST(DirectTiff, DamagedStripsAreRefused) {
  ScratchFolder folder;
  for (const PixelFormat format : {PixelFormat::Grey8, PixelFormat::Rgb24}) {
    for (const int compression : {COMPRESSION_ADOBE_DEFLATE, COMPRESSION_LZW}) {
      const std::string path = folder / "page.tif";
      const TiffCase kind{"", format, static_cast<std::uint16_t>(compression), 20, 0, 0};
      WriteTiffWithLibtiff(path, MakePage(format, Content::Busy, 0), SettingsOf(kind));
      std::string garbled = ReadFile(path);
      // libtiff writes the strips first, behind the 8-byte header, and the
      // directory last.
      for (std::size_t i = 16; i < garbled.size() / 3; ++i) garbled[i] = static_cast<char>(i * 37);
      WriteFile(path, garbled);
      std::string error;
      try {
        imageio::ReadPage(path, 0);
      } catch (const imageio::ImageError& failure) {
        error = failure.what();
      }
      EXPECT_NE(error.find(path + ": corrupt or truncated TIFF data ("), std::string::npos)
          << compression << ": " << error;
    }
  }
}

// Rows of a host bitmap may be padded; the padding is never touched.
constexpr std::size_t kPadding = 5;
constexpr std::uint8_t kSentinel = 0xA5;

class PaddedRows : public ::testing::TestWithParam<const char*> {};

TEST_P(PaddedRows, ReadIntoThemAndWriteFromThem) {
  ScratchFolder folder;
  const std::string input = kSamples + "/" + GetParam();
  const Page expected = imageio::ReadPage(input, 0);
  std::vector<std::uint8_t> memory;
  std::size_t stride = 0;
  const imageio::PageShape shape =
      imageio::ReadPageInto(input, 0, imageio::ReadOptions(), [&](const imageio::PageShape& s) {
        stride = s.width * imageio::BytesPerPixel(s.format) + kPadding;
        memory.assign(stride * s.height, kSentinel);
        return imageio::RowBuffer{memory.data(), stride};
      });
  ASSERT_EQ(shape.width, expected.width);
  ASSERT_EQ(shape.format, expected.format);
  EXPECT_EQ(shape.dpi, expected.dpi);
  Page packed = imageio::MakePage(shape.width, shape.height, shape.format, shape.dpi);
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    const std::uint8_t* row = memory.data() + y * stride;
    std::copy(row, row + packed.rowBytes(), packed.row(y));
    for (std::size_t i = packed.rowBytes(); i < stride; ++i) {
      ASSERT_EQ(row[i], kSentinel) << "row " << y;
    }
  }
  EXPECT_EQ(PageDifference(expected, packed), "");

  for (const FileFormat format : {FileFormat::Png, FileFormat::Tiff, FileFormat::Bmp}) {
    const std::string output = folder / (std::string("copy.") + imageio::FormatName(format));
    imageio::PageView view;
    view.shape = shape;
    view.rows = memory.data();
    view.stride = stride;
    imageio::PageWriter writer(output, format);
    writer.append(view);
    EXPECT_EQ(PageDifference(expected, imageio::ReadPage(output, 0)), "") << output;
  }
}

// A plain PNG (direct road), a colour and a grey JPEG (Leptonica's road).
INSTANTIATE_TEST_SUITE_P(Samples, PaddedRows,
                         ::testing::Values("newspaper-photo.png", "book-page-colour.jpg",
                                           "book-scan-gutter-grey.jpg"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           std::string name = param.param;
                           for (char& c : name) {
                             if (c == '-' || c == '.') c = '_';
                           }
                           return name;
                         });

// While one thread decodes a damaged JPEG over and over (libjpeg prints its
// warning to stderr), another writes lines to stderr: every line arrives,
// none of the codec's chatter does, and every failure still names its cause.
TEST(CodecChatter, IsKeptApartFromOtherThreadsLines) {
  ScratchFolder folder;
  const std::string cut = folder / "cut.jpg";
  WriteFile(cut, ReadFile(kSamples + "/book-page-colour.jpg").substr(0, 20000));
  const std::string captured = folder / "stderr.txt";
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int sink = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(sink, 0);
  dup2(sink, STDERR_FILENO);
  close(sink);

  constexpr int kLines = 400;
  std::atomic<bool> decoding{true};
  std::atomic<int> causesNamed{0};
  std::atomic<int> failures{0};
  std::thread codec([&] {
    while (decoding) {
      try {
        imageio::ReadPage(cut, 0);
      } catch (const imageio::ImageError& error) {
        ++failures;
        if (std::string(error.what()).find("Premature end of JPEG file") != std::string::npos) {
          ++causesNamed;
        }
      }
    }
  });
  while (failures == 0) std::this_thread::yield();
  for (int i = 0; i < kLines; ++i) {
    std::fprintf(stderr, "line %d\n", i);
    if (i % 40 == 0) std::this_thread::yield();
  }
  decoding = false;
  codec.join();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);

  std::string expected;
  for (int i = 0; i < kLines; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(ReadFile(captured), expected);
  EXPECT_EQ(causesNamed.load(), failures.load());
}

}  // namespace
}  // namespace e2e
}  // namespace nuv
