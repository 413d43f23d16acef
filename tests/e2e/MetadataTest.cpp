// What files say about their pages, kept from input to output by the
// whitening command and checked with the tools people check files with:
// exiftool and ImageMagick.  A phone page stays upright, colour profiles
// and resolutions stay as they were (and none is invented), and 1-bit
// pages come out as they went in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ExifBlock.h"
#include "ImageIO.h"
#include "TestSupport.h"

namespace nuv {
namespace e2e {
namespace {

using imageio::Orientation;

// Where Debian's packages put them (libimage-exiftool-perl, imagemagick,
// libtiff-tools).
const std::string kExiftool = "/usr/bin/exiftool";
const std::string kIdentify = "/usr/bin/identify";
const std::string kConvert = "/usr/bin/convert";
const std::string kTiffcp = "/usr/bin/tiffcp";  // libtiff-tools

#define REQUIRE_TOOLS()                                                               \
  if (access(kExiftool.c_str(), X_OK) != 0 || access(kIdentify.c_str(), X_OK) != 0 || \
      access(kConvert.c_str(), X_OK) != 0 || access(kTiffcp.c_str(), X_OK) != 0) {    \
    GTEST_SKIP() << "exiftool and ImageMagick are needed (scripts/install-deps.sh)";  \
  }

// One tag as exiftool prints it, numbers as numbers; empty when the file
// has no such tag.
std::string Exif(const std::string& path, const std::string& tag) {
  const ProgramResult result = RunProgram({kExiftool, "-n", "-s3", "-" + tag, path});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::string value = result.out;
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

// What ImageMagick says of a file, through a format string of identify.
std::string Identify(const std::string& path, const std::string& format) {
  const ProgramResult result = RunProgram({kIdentify, "-format", format, path});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  return result.out;
}

ProgramResult Whiten(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), kWhitener);
  const ProgramResult result = RunProgram(arguments);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  return result;
}

// A page with something in every row and column, so that any turn or
// mirror shows, and odd sides, so that none hides in a square.
Page PatternPage(PixelFormat format, std::uint32_t width, std::uint32_t height) {
  Page page = imageio::MakePage(width, height, format, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < page.rowBytes(); ++i) {
      page.row(y)[i] = static_cast<std::uint8_t>(30 + (i * 7 + y * 3) % 200);
    }
  }
  return page;
}

TiffSettings Tags(int orientation, std::uint16_t resolutionUnit = 0, float x = 0, float y = 0) {
  TiffSettings settings;
  settings.orientation = orientation;
  settings.resolutionUnit = resolutionUnit;
  settings.x = x;
  settings.y = y;
  return settings;
}

// ImageMagick's -auto-orient is what viewers do with the tag; the page
// turned upright by UprightPage must be the very same pixels.
TEST(Orientation, UprightPageIsWhatImageMagickShows) {
  REQUIRE_TOOLS();
  ScratchFolder folder;
  for (const PixelFormat format : {PixelFormat::Grey8, PixelFormat::Rgb24}) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE("orientation " + std::to_string(orientation));
      const std::string stored = folder / "stored.tif";
      const std::string shown = folder / "shown.png";
      WriteTiffWithLibtiff(stored, PatternPage(format, 37, 23),
                           Tags(orientation, RESUNIT_INCH, 300, 150));
      ASSERT_EQ(RunProgram({kConvert, stored, "-auto-orient", shown}).exitStatus, 0);
      const Page read = imageio::ReadPage(stored, 0);
      EXPECT_EQ(static_cast<int>(read.metadata.orientation), orientation);
      const Page upright = imageio::UprightPage(read);
      EXPECT_EQ(upright.metadata.orientation, Orientation::TopLeft);
      EXPECT_EQ(PageDifference(imageio::ReadPage(shown, 0), upright), "");
      // The resolution turns with the page.
      const bool swapped = orientation >= 5;
      EXPECT_DOUBLE_EQ(upright.metadata.resolution.x, swapped ? 150 : 300);
      EXPECT_DOUBLE_EQ(upright.metadata.resolution.y, swapped ? 300 : 150);
    }
  }
}

// A phone JPEG tagged with each orientation, whitened into each format:
// JPEG keeps the whole EXIF block, TIFF gets the tag, PNG (whose eXIf
// orientation viewers do not follow) gets the pixels turned upright.
TEST(Orientation, IsCarriedToEveryOutput) {
  REQUIRE_TOOLS();
  ScratchFolder folder;
  const std::string inputs = folder / "in";
  ASSERT_EQ(mkdir(inputs.c_str(), 0700), 0);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const std::string path = inputs + "/phone-" + std::to_string(orientation) + ".jpg";
    imageio::WritePages(path, {PatternPage(PixelFormat::Rgb24, 45, 29)}, FileFormat::Jpeg);
    ASSERT_EQ(
        RunProgram({kExiftool, "-q", "-overwrite_original",
                    "-Orientation#=" + std::to_string(orientation), "-Software=phone camera", path})
            .exitStatus,
        0);
  }
  for (const char* format : {"jpeg", "tiff", "png"}) {
    Whiten({inputs, "--out-dir", folder / format, "--format", format, "--strength", "40"});
  }
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    const std::string name = "phone-" + std::to_string(orientation);
    const std::string jpeg = folder / ("jpeg/" + name + ".jpg");
    const std::string tiff = folder / ("tiff/" + name + ".tif");
    const std::string png = folder / ("png/" + name + ".png");
    EXPECT_EQ(Exif(jpeg, "Orientation"), std::to_string(orientation));
    EXPECT_EQ(Exif(jpeg, "Software"), "phone camera");
    EXPECT_EQ(Exif(tiff, "Orientation"), std::to_string(orientation));
    EXPECT_EQ(Exif(png, "Orientation"), "");
    const bool swapped = orientation >= 5;
    EXPECT_EQ(Identify(png, "%wx%h"), swapped ? "29x45" : "45x29");
    // Both lossless outputs hold the same whitened page, one as stored
    // with its tag, one upright.
    EXPECT_EQ(
        PageDifference(imageio::UprightPage(imageio::ReadPage(tiff, 0)), imageio::ReadPage(png, 0)),
        "");
  }
}

// The same WebP file with "Exif\0\0" in front of its EXIF chunk's TIFF
// structure, as some writers make it (the sizes of the chunk and of the
// file grow by the six bytes, which keep the chunk's length even).
std::string WithPrefixedExifChunk(std::string file) {
  const auto chunk = file.find("EXIF", 12);
  EXPECT_NE(chunk, std::string::npos);
  if (chunk == std::string::npos) return file;
  const auto grow = [&file](std::size_t at) {
    std::uint32_t size = 0;
    for (std::size_t i = 4; i-- > 0;) size = size << 8 | static_cast<unsigned char>(file[at + i]);
    size += 6;
    for (std::size_t i = 0; i < 4; ++i) file[at + i] = static_cast<char>(size >> (8 * i));
  };
  grow(4);
  grow(chunk + 4);
  file.insert(chunk + 8, std::string("Exif\0\0", 6));
  return file;
}

// A WebP page's EXIF chunk (behind the image data) is read as a JPEG's
// EXIF block is: its orientation reaches every output as a JPEG's does,
// and its resolution is the page's.
TEST(Orientation, WebpExifIsFollowedAsAJpegsIs) {
  REQUIRE_TOOLS();
  ScratchFolder folder;
  for (const int orientation : {1, 3, 6, 8}) {
    for (const bool prefixed : {false, true}) {
      SCOPED_TRACE("orientation " + std::to_string(orientation) +
                   (prefixed ? ", Exif header in the chunk" : ""));
      const std::string input = folder / "phone.webp";
      imageio::WritePages(input, {PatternPage(PixelFormat::Rgb24, 45, 29)}, FileFormat::Webp);
      ASSERT_EQ(RunProgram({kExiftool, "-q", "-overwrite_original",
                            "-Orientation#=" + std::to_string(orientation), "-XResolution=300",
                            "-YResolution=300", "-ResolutionUnit=inches", input})
                    .exitStatus,
                0);
      if (prefixed) WriteFile(input, WithPrefixedExifChunk(ReadFile(input)));
      const Page read = imageio::ReadPage(input, 0);
      EXPECT_EQ(static_cast<int>(read.metadata.orientation), orientation);
      EXPECT_EQ(read.dpi, 300);
      for (const char* extension : {"png", "jpg", "tif"}) {
        Whiten({input, "-o", folder / (std::string("out.") + extension), "--background", "global",
                "--strength", "0"});
      }
      // An upright page's JPEG needs no EXIF block of its own.
      EXPECT_EQ(Exif(folder / "out.jpg", "Orientation"),
                orientation == 1 ? "" : std::to_string(orientation));
      EXPECT_EQ(Exif(folder / "out.tif", "Orientation"), std::to_string(orientation));
      EXPECT_EQ(Exif(folder / "out.tif", "XResolution"), "300");
      const bool swapped = orientation >= 5;
      EXPECT_EQ(Identify(folder / "out.png", "%wx%h"), swapped ? "29x45" : "45x29");
      EXPECT_EQ(
          PageDifference(imageio::UprightPage(read), imageio::ReadPage(folder / "out.png", 0)), "");
    }
  }
}

// A phone JPEG's EXIF thumbnail shows the picture before whitening, so the
// whitened JPEG leaves it out and keeps the rest of the block; in either
// byte order, and whatever part of such a block is cut off.
TEST(ExifThumbnail, IsLeftOutOfTheWhitenedJpeg) {
  REQUIRE_TOOLS();
  ScratchFolder folder;
  const std::string thumbnail = folder / "thumbnail.jpg";
  imageio::WritePages(thumbnail, {PatternPage(PixelFormat::Rgb24, 40, 30)}, FileFormat::Jpeg);
  for (const char* order : {"MM", "II"}) {
    SCOPED_TRACE(order);
    const std::string input = folder / "phone.jpg";
    const std::string output = folder / "clean.jpg";
    imageio::WritePages(input, {PatternPage(PixelFormat::Rgb24, 45, 29)}, FileFormat::Jpeg);
    ASSERT_EQ(RunProgram({kExiftool, "-q", "-overwrite_original",
                          std::string("-ExifByteOrder=") + order, "-ThumbnailImage<=" + thumbnail,
                          "-Orientation#=6", "-Make=Phone", "-Software=phone camera", input})
                  .exitStatus,
              0);
    ASSERT_NE(Exif(input, "ThumbnailLength"), "");
    Whiten({input, "-o", output, "--strength", "40"});
    EXPECT_EQ(Exif(output, "ThumbnailLength"), "");
    EXPECT_EQ(Exif(output, "Orientation"), "6");
    EXPECT_EQ(Exif(output, "Make"), "Phone");
    EXPECT_EQ(Exif(output, "Software"), "phone camera");
    const std::vector<std::uint8_t> before = imageio::ReadPage(input, 0).metadata.exif;
    const std::vector<std::uint8_t> after = imageio::ReadPage(output, 0).metadata.exif;
    EXPECT_LE(after.size() + ReadFile(thumbnail).size() / 2, before.size())
        << "the thumbnail's bytes are still in the block";
    // Cut short anywhere, the block is only ever read inside itself (the
    // sanitizer build watches) and never grows.
    for (std::size_t size = 0; size <= before.size(); ++size) {
      const std::vector<std::uint8_t> cut(before.begin(),
                                          before.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_LE(imageio::ExifWithoutThumbnail(cut).size(), size);
    }
  }
}

// A TIFF page's Orientation tag becomes an EXIF block of its own in a JPEG.
TEST(Orientation, TiffTagBecomesTheJpegsExifOrientation) {
  REQUIRE_TOOLS();
  ScratchFolder folder;
  for (const int orientation : {3, 6, 8}) {
    const std::string input = folder / "scan.tif";
    const std::string output = folder / "scan.jpg";
    WriteTiffWithLibtiff(input, PatternPage(PixelFormat::Grey8, 31, 17), Tags(orientation));
    Whiten({input, "-o", output});
    EXPECT_EQ(Exif(output, "Orientation"), std::to_string(orientation));
    EXPECT_EQ(Identify(output, "%wx%h"), "31x17") << "the rows are stored as they were";
  }
}

// A script's bitmap has no orientation of its own: it is the page upright,
// as a viewer shows it.
TEST(Orientation, ScriptsGetThePageUpright) {
  ScratchFolder folder;
  const std::string input = folder / "scan.tif";
  const std::string output = folder / "copy.png";
  WriteTiffWithLibtiff(input, PatternPage(PixelFormat::Rgb24, 31, 17), Tags(6));
  WriteFile(folder / "copy.lua", "assert(assert(LBitmap.read(arg[1])):save(arg[2]))\n");
  const ProgramResult run =
      RunProgram({NUV_IMAGEENGINE_PROGRAM, folder / "copy.lua", input, output});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(PageDifference(imageio::UprightPage(imageio::ReadPage(input, 0)),
                           imageio::ReadPage(output, 0)),
            "");
}

// The sRGB profile of the colour sample and the "Dot Gain 20%" of the grey
// one (whose rendering intent libpng finds fault with) reach every format
// that holds a profile, byte for byte.
TEST(ColourProfile, IsKeptByteForByte) {
  REQUIRE_TOOLS();
  ScratchFolder folder;
  const struct {
    const char* sample;
    const char* description;
    std::vector<const char*> outputs;
  } cases[] = {
      {"book-page-colour.jpg", "sRGB IEC61966-2.1", {"jpg", "png", "tif", "webp"}},
      {"page-uneven-light-grey.png", "Dot Gain 20%", {"jpg", "png", "tif"}},
  };
  for (const auto& kind : cases) {
    const std::string input = kSamples + "/" + kind.sample;
    const std::string profile = RunProgram({kExiftool, "-b", "-ICC_Profile", input}).out;
    ASSERT_GT(profile.size(), 128U) << kind.sample;
    for (const char* extension : kind.outputs) {
      const std::string output = folder / (std::string("out.") + extension);
      Whiten({input, "-o", output});
      EXPECT_EQ(Exif(output, "ProfileDescription"), kind.description) << output;
      EXPECT_TRUE(RunProgram({kExiftool, "-b", "-ICC_Profile", output}).out == profile)
          << output << ": the profile differs from " << kind.sample << "'s";
    }
  }
}

struct ResolutionCase {
  const char* name;
  const char* input;  // a sample, or a file the test makes
  const char* output;
  // What identify says; unit "" for none.  identify gives TIFF and PNG
  // resolutions in their own units (PNG's per centimetre).
  double x;
  double y;
  const char* unit;
};

// Each input's resolution, from wherever it says it, in each output; no
// output gets one that its input did not have.
class Resolution : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(Resolution, IsKeptAndNeverInvented) {
  REQUIRE_TOOLS();
  ScratchFolder folder;
  const ResolutionCase& kind = GetParam();
  const std::string made = kind.input;
  std::string input = kSamples + "/" + made;
  if (made == "none.tif" || made == "fraction.tif") {
    input = folder / made;
    WriteTiffWithLibtiff(input, PatternPage(PixelFormat::Grey8, 40, 30),
                         made == "none.tif" ? Tags(1) : Tags(1, RESUNIT_INCH, 299.5F, 150.25F));
  }
  const std::string extension = kind.output;
  const std::string output = folder / ("out." + extension);
  Whiten({input, "-o", output});
  if (std::string(kind.unit).empty()) {
    if (extension == "tif") {
      EXPECT_EQ(Exif(output, "XResolution"), "");
    }
    if (extension == "png") {
      EXPECT_EQ(Exif(output, "PixelsPerUnitX"), "");
    }
    if (extension == "jpg") {
      // JFIF always has a density; a unit of 0 makes it an aspect ratio.
      EXPECT_EQ(Exif(output, "JFIF:ResolutionUnit"), "0");
      EXPECT_EQ(Exif(output, "IFD0:XResolution"), "");
    }
    return;
  }
  double x = 0;
  double y = 0;
  char unit[64] = "";
  const std::string said = Identify(output, "%x %y %U");
  ASSERT_EQ(std::sscanf(said.c_str(), "%lf %lf %63s", &x, &y, unit), 3) << said;
  EXPECT_NEAR(x, kind.x, 1e-4 * kind.x) << said;
  EXPECT_NEAR(y, kind.y, 1e-4 * kind.y) << said;
  EXPECT_STREQ(unit, kind.unit) << said;
}

constexpr const char* kPerInch = "PixelsPerInch";
constexpr const char* kPerCentimetre = "PixelsPerCentimeter";

INSTANTIATE_TEST_SUITE_P(
    Inputs, Resolution,
    ::testing::Values(
        // Only in the EXIF block (no JFIF header): 72 per inch.
        ResolutionCase{"exif_only_to_jpeg", "book-page-colour.jpg", "jpg", 72, 72, kPerInch},
        ResolutionCase{"exif_only_to_tiff", "book-page-colour.jpg", "tif", 72, 72, kPerInch},
        // JFIF: 149 per inch.
        ResolutionCase{"jfif_to_tiff", "book-scan-gutter-grey.jpg", "tif", 149, 149, kPerInch},
        ResolutionCase{"jfif_to_png", "book-scan-gutter-grey.jpg", "png", 58.66, 58.66,
                       kPerCentimetre},
        // pHYs: 2835 per metre, which TIFF keeps exactly, per centimetre.
        ResolutionCase{"phys_to_tiff", "newspaper-photo.png", "tif", 28.35, 28.35, kPerCentimetre},
        ResolutionCase{"phys_to_jpeg", "newspaper-photo.png", "jpg", 72, 72, kPerInch},
        // TIFF tags, different across and down, not whole numbers.
        ResolutionCase{"tiff_fraction_to_tiff", "fraction.tif", "tif", 299.5, 150.25, kPerInch},
        ResolutionCase{"tiff_fraction_to_jpeg", "fraction.tif", "jpg", 300, 150, kPerInch},
        // None anywhere: none written, TIFF included.
        ResolutionCase{"none_to_tiff", "none.tif", "tif", 0, 0, ""},
        ResolutionCase{"none_to_png", "none.tif", "png", 0, 0, ""},
        ResolutionCase{"none_to_jpeg", "none.tif", "jpg", 0, 0, ""}),
    [](const ::testing::TestParamInfo<ResolutionCase>& param) { return param.param.name; });

// The raw bytes of every strip of every page of a TIFF file.
std::vector<std::string> RawStrips(const std::string& path) {
  std::vector<std::string> strips;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tiff, nullptr) << path;
  if (tiff == nullptr) return strips;
  do {
    for (std::uint32_t strip = 0; strip < TIFFNumberOfStrips(tiff); ++strip) {
      std::string bytes(static_cast<std::size_t>(TIFFGetStrileByteCount(tiff, strip)), '\0');
      TIFFReadRawStrip(tiff, strip, bytes.data(), static_cast<tmsize_t>(bytes.size()));
      strips.push_back(bytes);
    }
  } while (TIFFReadDirectory(tiff) != 0);
  TIFFClose(tiff);
  return strips;
}

// A fax page (1-bit CCITT G4) between two grey pages: its strips reach the
// output TIFF byte for byte, its line says it was kept, and the grey pages
// around it are whitened as usual, also where they stream.
TEST(BilevelPages, AreCopiedInTheirOwnCompression) {
  REQUIRE_TOOLS();
  ScratchFolder folder;
  const std::string fax = folder / "fax.tif";
  ASSERT_EQ(RunProgram({kConvert, kSamples + "/book-scan-gutter-grey.jpg", "-threshold", "60%",
                        "-monochrome", "-density", "200", "-compress", "Group4", fax})
                .exitStatus,
            0);
  const std::string grey = folder / "grey.tif";
  ASSERT_EQ(
      RunProgram({kConvert, kSamples + "/book-scan-gutter-grey.jpg", "-compress", "zip", grey})
          .exitStatus,
      0);
  // tiffcp keeps each page's compression.
  const std::string mixed = folder / "mixed.tif";
  ASSERT_EQ(RunProgram({kTiffcp, grey, fax, grey, mixed}).exitStatus, 0);
  ASSERT_EQ(Identify(mixed, "%[tiff:photometric] %[bit-depth] %C\n"),
            "min-is-black 8 Zip\nmin-is-white 1 Group4\nmin-is-black 8 Zip\n");
  const std::string output = folder / "out.tif";
  // At the default, and where the grey pages are whitened as they are
  // decoded (a given strength, the global curve).
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "whole pages");
    std::vector<std::string> command = {mixed, "-o", output};
    if (streamed) command.insert(command.end(), {"--strength", "40", "--background", "global"});
    const ProgramResult run = Whiten(command);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("page 2/3: 358x287 1-bit, kept as it is"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(streamed ? "page 1/3: 358x287 grey, global background, strength 40"
                                    : "page 1/3: 358x287 grey, local background, strength"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(Identify(output, "%[bit-depth] %C %x\n"), "8 Zip 149\n1 Group4 200\n8 Zip 149\n");
    const std::vector<std::string> faxStrips = RawStrips(fax);
    const std::vector<std::string> written = RawStrips(output);
    ASSERT_EQ(faxStrips.size(), 1U);
    EXPECT_NE(std::find(written.begin(), written.end(), faxStrips[0]), written.end())
        << "the G4 strip was not copied as it was";
    // The page itself is unchanged, whatever the strength.
    EXPECT_EQ(PageDifference(imageio::ReadPage(fax, 0), imageio::ReadPage(output, 1)), "");
  }
}

// Into a format other than TIFF, a 1-bit page stays 1-bit where the format
// has it, with the same pixels.
TEST(BilevelPages, StayOneBitInPngAndPbm) {
  REQUIRE_TOOLS();
  ScratchFolder folder;
  const std::string fax = folder / "fax.tif";
  ASSERT_EQ(RunProgram({kConvert, kSamples + "/book-scan-gutter-grey.jpg", "-threshold", "55%",
                        "-monochrome", "-compress", "Group4", fax})
                .exitStatus,
            0);
  for (const char* extension : {"png", "pbm"}) {
    const std::string output = folder / (std::string("out.") + extension);
    Whiten({fax, "-o", output, "--strength", "80"});
    EXPECT_EQ(Identify(output, "%[bit-depth]"), "1") << output;
    EXPECT_EQ(PageDifference(imageio::ReadPage(fax, 0), imageio::ReadPage(output, 0)), "")
        << output;
  }
}

}  // namespace
}  // namespace e2e
}  // namespace nuv
