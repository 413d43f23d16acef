/*
 * Builds the hostile inputs in memory, from small crafted images and one JPEG read from the
 * samples folder. Legal but unusual images come first, then headers that declare far more than the
 * data holds, then files that are cut, patched, joined with noise or misnamed. Each is stored with
 * the verdict a program must reach and, where damage may be survived, with the intact bytes to
 * compare against. The list is made on the first call and kept, so an index into it stays valid
 * for the whole run.
 */
#include "HostileFiles.h"

#include <fstream>
#include <iterator>
#include <random>

namespace hostile {
namespace {

using nuv::crafted::Bytes;
using nuv::crafted::PngImage;
using nuv::crafted::TiffPage;

// Used in one direction it makes a legal strip of 100000 pixels; used in both it declares 10^10
// pixels, more than 32 bits can count.
constexpr std::uint32_t kHuge = 100000;

// The number of samples has to agree with the colour type, for instance 1 for grey and 4 for RGBA;
// nothing here checks it.
PngImage Png(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
             nuv::crafted::PngColourType type, int samples) {
  PngImage image;
  image.width = width;
  image.height = height;
  image.bitDepth = depth;
  image.colourType = type;
  image.rows = nuv::crafted::PatternPixels(width, height, samples, depth == 16 ? 2 : 1);
  // Below 8 bits several pixels share a byte, so the pattern is brought to the packed size: a row
  // of 61 one-bit pixels takes 8 bytes.
  if (depth < 8) image.rows.resize(nuv::crafted::PngRowBytes(image) * height, 0x6C);
  return image;
}

TiffPage Tiff(std::uint32_t width, std::uint32_t height, std::uint16_t samples,
              nuv::crafted::TiffPhotometric photometric) {
  TiffPage page;
  page.width = width;
  page.height = height;
  page.samplesPerPixel = samples;
  page.photometric = photometric;
  page.pixels = nuv::crafted::PatternPixels(width, height, samples, 1);
  return page;
}

// The size must not exceed that of the bytes, since the end iterator is computed without a check.
Bytes Cut(const Bytes& bytes, std::size_t size) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

// The same size and seed give the same bytes on every platform, as the standard fixes the output
// of mt19937.
Bytes Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

Bytes Joined(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// A file that cannot be opened gives empty bytes and no error.
Bytes ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Lowest byte first; at + 3 must lie within the bytes. The bytes 10 27 00 00 (hex) read as 10000.
std::uint32_t Little32(const Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

void PutLittle32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The second page's "next page" link, pointed back at the first page.
Bytes LoopedTiff(const Bytes& twoPages) {
  Bytes looped = twoPages;
  // A little-endian TIFF header keeps the offset of its first directory at byte 4.
  const std::uint32_t first = Little32(looped, 4);
  // A directory is a 2-byte entry count, 12 bytes per entry and then the link, so with 10 entries
  // the link lies 122 bytes after its start. Only the low byte of the count is read, which is
  // enough below 256 entries.
  const std::uint32_t second = Little32(looped, first + 2 + 12 * std::size_t{looped[first]});
  const std::size_t link = second + 2 + 12 * std::size_t{looped[second]};
  PutLittle32(looped, link, first);
  return looped;
}

HostileFile Whitened(std::string name, Bytes bytes) {
  return {std::move(name), std::move(bytes), Verdict::kWhitened, "", {}};
}

HostileFile Refused(std::string name, Bytes bytes, std::string reason) {
  return {std::move(name), std::move(bytes), Verdict::kRefused, std::move(reason), {}};
}

// The intact bytes are what a whitened result is measured against, so a damaged file cannot pass
// by being read as something else.
HostileFile Either(std::string name, Bytes bytes, Bytes intact) {
  return {std::move(name), std::move(bytes), Verdict::kWhitenedOrRefused, "", std::move(intact)};
}

void AddShapes(std::vector<HostileFile>& files) {
  using nuv::crafted::EncodePng;
  files.push_back(Whitened("one-pixel.png", EncodePng(Png(1, 1, 8, nuv::crafted::kPngGrey, 1))));
  files.push_back(
      Whitened("one-column.png", EncodePng(Png(1, kHuge, 8, nuv::crafted::kPngGrey, 1))));
  files.push_back(Whitened("one-row.png", EncodePng(Png(kHuge, 1, 8, nuv::crafted::kPngRgb, 3))));
  files.push_back(
      Whitened("grey-16-bit.png", EncodePng(Png(37, 29, 16, nuv::crafted::kPngGrey, 1))));
  files.push_back(Whitened("rgb-16-bit.png", EncodePng(Png(23, 17, 16, nuv::crafted::kPngRgb, 3))));
  files.push_back(Whitened("one-bit.png", EncodePng(Png(61, 20, 1, nuv::crafted::kPngGrey, 1))));
  files.push_back(
      Whitened("grey-alpha.png", EncodePng(Png(40, 30, 8, nuv::crafted::kPngGreyAlpha, 2))));
  files.push_back(Whitened("rgba.png", EncodePng(Png(40, 30, 8, nuv::crafted::kPngRgba, 4))));
  PngImage palette = Png(33, 21, 8, nuv::crafted::kPngPalette, 1);
  // Keeps every index within the three entries of the palettes below, each entry being three
  // bytes. Both palettes use the same indices.
  for (auto& index : palette.rows) index %= 3;
  palette.palette = {230, 230, 230, 40, 40, 40, 200, 200, 200};
  files.push_back(Whitened("grey-palette.png", EncodePng(palette)));
  palette.palette = {250, 240, 200, 20, 30, 160, 200, 120, 90};
  files.push_back(Whitened("colour-palette.png", EncodePng(palette)));
  files.push_back(Whitened(
      "cmyk.tif", nuv::crafted::EncodeTiff({Tiff(31, 19, 4, nuv::crafted::kTiffSeparated)})));
  // The pages differ in size and in samples per pixel, so a page lost, repeated or swapped shows
  // in the comparison.
  files.push_back(Whitened(
      "three-pages.tif", nuv::crafted::EncodeTiff({Tiff(20, 10, 1, nuv::crafted::kTiffMinIsBlack),
                                                   Tiff(15, 25, 3, nuv::crafted::kTiffRgb),
                                                   Tiff(9, 9, 4, nuv::crafted::kTiffSeparated)})));
}

void AddLies(std::vector<HostileFile>& files) {
  // Headers that declare ten thousand megapixels over a few bytes of data.
  PngImage hugePng;
  hugePng.width = kHuge;
  hugePng.height = kHuge;
  hugePng.rows = Noise(64, 5);
  files.push_back(Refused("huge.png", nuv::crafted::EncodePng(hugePng), "limit"));
  TiffPage hugeTiff;
  hugeTiff.width = kHuge;
  hugeTiff.height = kHuge;
  hugeTiff.pixels = Noise(64, 6);
  files.push_back(Refused("huge.tif", nuv::crafted::EncodeTiff({hugeTiff}), "limit"));
  files.push_back(
      Refused("huge.pgm", nuv::crafted::EncodePnm(kHuge, kHuge, 1, 255, Noise(64, 3)), ""));
  Bytes bmp = nuv::crafted::EncodeBmp(4, 4, Noise(48, 4));
  // The file header takes 14 bytes and the size field of the next header 4, which puts the width
  // at byte 18 and the height at 22. The pixel data stays that of a 4 x 4 image.
  PutLittle32(bmp, 18, kHuge);
  PutLittle32(bmp, 22, kHuge);
  files.push_back(Refused("huge.bmp", bmp, ""));
}

void AddDamage(std::vector<HostileFile>& files, const std::string& samplesFolder) {
  const Bytes png = nuv::crafted::EncodePng(Png(64, 48, 8, nuv::crafted::kPngGrey, 1));
  files.push_back(Refused("empty.png", {}, "empty file"));
  // The signature takes 8 bytes and the IHDR chunk 25, so 4 cuts within the signature, 20 within
  // the header and 33 right after it. Taking 12 from the end removes exactly the IEND chunk, and
  // taking 1 breaks only its CRC.
  for (const std::size_t size : {std::size_t{4}, std::size_t{20}, std::size_t{33}, png.size() / 2,
                                 png.size() - 12, png.size() - 1}) {
    // The size goes into the name because test names are formed from file names and have to
    // differ.
    files.push_back(Either("png-cut-at-" + std::to_string(size) + ".png", Cut(png, size), png));
  }
  files.push_back(Refused("png-garbage-after-header.png", Joined(Cut(png, 33), Noise(300, 1)), ""));
  files.push_back(Either("png-trailing-garbage.png", Joined(png, Noise(300, 2)), png));
  // The image data's CRC ends 12 bytes before the end, where IEND begins.
  Bytes badCrc = png;
  // An exclusive or with a value other than 0 always changes the byte, whatever the CRC was.
  badCrc.at(badCrc.size() - 12 - 4) ^= 0x55;
  files.push_back(Either("png-bad-crc.png", badCrc, png));

  const Bytes tiff = nuv::crafted::EncodeTiff(
      {Tiff(30, 20, 1, nuv::crafted::kTiffMinIsBlack), Tiff(25, 35, 3, nuv::crafted::kTiffRgb)});
  // A cut at 6 falls inside the offset of the first directory, which fills bytes 4 to 7.
  for (const std::size_t size : {std::size_t{6}, std::size_t{700}, tiff.size() / 2 + 300,
                                 tiff.size() - 30, tiff.size() - 1}) {
    files.push_back(Either("tiff-cut-at-" + std::to_string(size) + ".tif", Cut(tiff, size), tiff));
  }
  files.push_back(Either("tiff-pages-in-a-loop.tif", LoopedTiff(tiff), tiff));
  Bytes pastEnd = tiff;
  // The first directory is said to start 4096 bytes after the end of the file, so no page can be
  // found.
  PutLittle32(pastEnd, 4, static_cast<std::uint32_t>(tiff.size() + 4096));
  files.push_back(Refused("tiff-first-page-past-end.tif", pastEnd, ""));

  const Bytes jpeg = ReadBytes(samplesFolder + "/book-scan-gutter-grey.jpg");
  files.push_back(Either("jpeg-cut-in-half.jpg", Cut(jpeg, jpeg.size() / 2), jpeg));
  // The extension of these three is wrong on purpose: they must be whitened all the same, so the
  // format has to be told from the content.
  files.push_back(Whitened("jpeg-named-as.tif", jpeg));
  files.push_back(Whitened("png-named-as.jpg", png));
  files.push_back(Whitened("tiff-named-as.png", tiff));
  files.push_back(Refused("noise.png", Noise(5000, 9), "not an image file"));
}

}  // namespace

// Only the folder of the first call counts; later calls get the same list whatever they pass. The
// reference stays valid until the program ends.
const std::vector<HostileFile>& HostileFiles(const std::string& samplesFolder) {
  static const std::vector<HostileFile> files = [&samplesFolder] {
    std::vector<HostileFile> made;
    AddShapes(made);
    AddLies(made);
    AddDamage(made, samplesFolder);
    return made;
  }();
  return files;
}

}  // namespace hostile
