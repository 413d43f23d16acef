// Writes the seed corpus of the image-reading fuzzer: one tiny file of each
// format the image layer reads, written by its own writer, and crafted files
// with what that writer never produces (16-bit samples, palettes, alpha,
// CMYK, 1-bit, several pages).
//
//   fuzz_make_image_seeds FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "CraftedImages.h"
#include "ImageIO.h"

namespace {

using namespace nuv::crafted;
using nuv::imageio::FileFormat;

// The pattern replaces the whole pixel buffer that MakePage set up, so its sample count has to
// follow the format: a 13 by 7 page needs 91 samples in grey and 273 in RGB.
nuv::imageio::Page patternPage(std::uint32_t width, std::uint32_t height,
                               nuv::imageio::PixelFormat format) {
  nuv::imageio::Page page = nuv::imageio::MakePage(width, height, format, 150);
  const int samples = format == nuv::imageio::PixelFormat::Rgb24 ? 3 : 1;
  page.pixels = PatternPixels(width, height, samples, 1);
  return page;
}

// Writes each format once in grey and once in RGB, then a TIFF whose pages differ in size and
// format. The names carry no extension, so the format is passed to WritePages explicitly.
void writeWithImageLayer(const std::string& folder) {
  const FileFormat formats[] = {FileFormat::Png,  FileFormat::Jpeg, FileFormat::Tiff,
                                FileFormat::Pnm,  FileFormat::Bmp,  FileFormat::Gif,
                                FileFormat::Webp, FileFormat::Jp2};
  for (const FileFormat format : formats) {
    for (const auto pixels : {nuv::imageio::PixelFormat::Grey8, nuv::imageio::PixelFormat::Rgb24}) {
      const std::string path = folder + "/seed-" + nuv::imageio::FormatName(format) +
                               (pixels == nuv::imageio::PixelFormat::Grey8 ? "-grey" : "-rgb");
      // The JPEG 2000 encoder wants room for its resolution levels.
      const std::uint32_t side = format == FileFormat::Jp2 ? 32 : 13;
      // A combination the writer refuses costs only its own seed. Whatever was left at the path is
      // removed, so that no partial file enters the corpus, and the loop goes on.
      try {
        nuv::imageio::WritePages(path, {patternPage(side, side / 2 + 1, pixels)}, format);
      } catch (const nuv::imageio::ImageError& error) {
        std::fprintf(stderr, "skipped: %s\n", error.what());
        std::remove(path.c_str());
      }
    }
  }
  nuv::imageio::WritePages(folder + "/seed-tiff-pages",
                           {patternPage(9, 5, nuv::imageio::PixelFormat::Grey8),
                            patternPage(6, 11, nuv::imageio::PixelFormat::Rgb24),
                            patternPage(3, 3, nuv::imageio::PixelFormat::Grey8)},
                           FileFormat::Tiff);
}

// The caller must pass the sample count that belongs to the colour type, such as 2 for grey with
// alpha or 1 for palette indexes; nothing here checks that they agree.
PngImage png(std::uint32_t width, std::uint32_t height, std::uint8_t depth, PngColourType type,
             int samples) {
  PngImage image;
  image.width = width;
  image.height = height;
  image.bitDepth = depth;
  image.colourType = type;
  image.rows = PatternPixels(width, height, samples, depth == 16 ? 2 : 1);
  // Below 8 bits several pixels share a byte, while the pattern has a byte per sample. For the 19
  // by 3 mono image 57 bytes are cut to 9, as 19 bits fit in 3 bytes a row.
  if (depth < 8) image.rows.resize(PngRowBytes(image) * height, 0x5A);
  return image;
}

void writeCrafted(const std::string& folder) {
  WriteFile(folder + "/crafted-png-grey16", EncodePng(png(7, 5, 16, kPngGrey, 1)));
  WriteFile(folder + "/crafted-png-rgb16", EncodePng(png(4, 3, 16, kPngRgb, 3)));
  WriteFile(folder + "/crafted-png-grey-alpha", EncodePng(png(5, 4, 8, kPngGreyAlpha, 2)));
  WriteFile(folder + "/crafted-png-rgba", EncodePng(png(5, 4, 8, kPngRgba, 4)));
  WriteFile(folder + "/crafted-png-mono", EncodePng(png(19, 3, 1, kPngGrey, 1)));
  PngImage palette = png(6, 4, 8, kPngPalette, 1);
  // The palette below has nine bytes, three RGB entries, so the indexes are brought into 0..2.
  for (auto& index : palette.rows) index %= 3;
  palette.palette = {250, 240, 230, 10, 20, 200, 128, 128, 128};
  WriteFile(folder + "/crafted-png-palette", EncodePng(palette));

  TiffPage cmyk;
  cmyk.width = 5;
  cmyk.height = 3;
  cmyk.samplesPerPixel = 4;
  cmyk.photometric = kTiffSeparated;
  cmyk.pixels = PatternPixels(5, 3, 4, 1);
  TiffPage grey;
  grey.width = 4;
  grey.height = 6;
  grey.pixels = PatternPixels(4, 6, 1, 1);
  // Copying grey keeps the 4 by 6 size; samples, photometric and pixels must then change together.
  TiffPage rgb = grey;
  rgb.samplesPerPixel = 3;
  rgb.photometric = kTiffRgb;
  rgb.pixels = PatternPixels(4, 6, 3, 1);
  WriteFile(folder + "/crafted-tiff-cmyk", EncodeTiff({cmyk}));
  WriteFile(folder + "/crafted-tiff-three-pages", EncodeTiff({grey, rgb, cmyk}));

  // A maximum of 65535 needs two bytes per sample, hence the final 2.
  WriteFile(folder + "/crafted-pgm16", EncodePnm(3, 2, 1, 65535, PatternPixels(3, 2, 1, 2)));
  WriteFile(folder + "/crafted-ppm", EncodePnm(3, 2, 3, 255, PatternPixels(3, 2, 3, 1)));
  // Five pixels make 15 bytes, a row length that BMP pads to 16.
  WriteFile(folder + "/crafted-bmp", EncodeBmp(5, 3, PatternPixels(5, 3, 3, 1)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  writeWithImageLayer(argv[1]);
  writeCrafted(argv[1]);
  return 0;
}
