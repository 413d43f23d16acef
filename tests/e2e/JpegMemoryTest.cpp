// JPEG streams in memory, as documents embed them: decoding gives what the
// file road gives, and the settings read back from a stream (quality,
// chroma sampling, RGB storage) are the ones it was made with, whether our
// encoder or ImageMagick's made it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ImageIO.h"
#include "JpegCodec.h"
#include "TestSupport.h"

namespace nuv {
namespace e2e {
namespace {

using imageio::JpegEncoding;
using imageio::PlainJpegDecoder;

// Fills the page byte by byte, not pixel by pixel, so in Rgb24 a seven-byte stroke covers two and
// a third pixels and leaves coloured edges for the chroma settings to work on. Neither 157 nor 93
// is a multiple of 8 or 16, so the last blocks across and down are only partly filled.
Page PaperPage(PixelFormat format) {
  Page page = imageio::MakePage(157, 93, format, 0);
  for (std::uint32_t y = 0; y < page.height; ++y) {
    for (std::size_t i = 0; i < page.rowBytes(); ++i) {
      // Strokes move seven bytes left with each row: row 0 has them at bytes 0-6 and 91-97, row 1
      // at 84-90. Stroke values stay within 30-79 and paper within 220-239, so neither cast wraps.
      const bool stroke = (i / 7 + y) % 13 == 0;
      page.row(y)[i] = stroke ? static_cast<std::uint8_t>(30 + i % 50)
                              : static_cast<std::uint8_t>(220 + (i + y) % 20);
    }
  }
  return page;
}

// The decoder comes first because its shape gives the size and format of the page that receives
// the pixels. An ImageError from either step passes through to the caller, which
// DamagedStreamsAreRefused relies on.
Page Decode(const std::vector<std::uint8_t>& bytes) {
  PlainJpegDecoder decoder(bytes.data(), bytes.size());
  Page page =
      imageio::MakePage(decoder.shape().width, decoder.shape().height, decoder.shape().format, 0);
  decoder.decodeInto({page.pixels.data(), page.rowBytes()});
  return page;
}

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

struct EncodingCase {
  const char* name;
  PixelFormat format;
  JpegEncoding encoding;
};

class JpegSettings : public testing::TestWithParam<EncodingCase> {};

TEST_P(JpegSettings, AreReadBackFromTheStream) {
  const EncodingCase& c = GetParam();
  // The temporary page lives until the end of this full expression, so its view stays usable
  // throughout the encoding.
  const std::vector<std::uint8_t> bytes =
      imageio::EncodeJpegToMemory(imageio::ViewOf(PaperPage(c.format)), c.encoding);
  const PlainJpegDecoder decoder(bytes.data(), bytes.size());
  const JpegEncoding read = decoder.encoding();
  // A JPEG stream has no quality field, so the number has to be worked out from its quantisation
  // tables, and here it must match exactly.
  EXPECT_EQ(read.quality, c.encoding.quality);
  EXPECT_EQ(decoder.shape().format, c.format);
  // A grey stream has no chroma, so sampling and RGB storage are compared for colour only.
  if (c.format == PixelFormat::Rgb24) {
    EXPECT_EQ(read.horizontalSampling, c.encoding.horizontalSampling);
    EXPECT_EQ(read.verticalSampling, c.encoding.verticalSampling);
    EXPECT_EQ(read.rgbColour, c.encoding.rgbColour);
  }
}

// Sampling 2, 2 halves chroma both ways (4:2:0), 2, 1 only across (4:2:2), and 1, 1 not at all
// (4:4:4).
INSTANTIATE_TEST_SUITE_P(
    Cases, JpegSettings,
    testing::Values(EncodingCase{"grey_q12", PixelFormat::Grey8, {12, 1, 1, false}},
                    EncodingCase{"grey_q75", PixelFormat::Grey8, {75, 1, 1, false}},
                    EncodingCase{"grey_q100", PixelFormat::Grey8, {100, 1, 1, false}},
                    EncodingCase{"rgb_420_q50", PixelFormat::Rgb24, {50, 2, 2, false}},
                    EncodingCase{"rgb_422_q83", PixelFormat::Rgb24, {83, 2, 1, false}},
                    EncodingCase{"rgb_444_q95", PixelFormat::Rgb24, {95, 1, 1, false}},
                    EncodingCase{"rgb_stored_as_rgb_q90", PixelFormat::Rgb24, {90, 1, 1, true}}),
    [](const testing::TestParamInfo<EncodingCase>& param) {
      return std::string(param.param.name);
    });

// ImageMagick's encoder is not ours: its tables must still be recognised.
TEST(JpegSettings, OfImageMagickFilesAreRecognised) {
  ScratchFolder scratch;
  const std::string file = scratch / "page.jpg";
  const ProgramResult made =
      RunProgram({"/usr/bin/convert", "-size", "120x80", "gradient:#e0e0d0-#303040", "-quality",
                  "67", "-sampling-factor", "2x1", file});
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const std::vector<std::uint8_t> bytes = Bytes(ReadFile(file));
  const PlainJpegDecoder decoder(bytes.data(), bytes.size());
  EXPECT_EQ(decoder.encoding().quality, 67);
  EXPECT_EQ(decoder.encoding().horizontalSampling, 2);
  EXPECT_EQ(decoder.encoding().verticalSampling, 1);
  EXPECT_EQ(decoder.components(), 3);
}

TEST(JpegMemory, DecodesWhatTheFileRoadDecodes) {
  ScratchFolder scratch;
  for (PixelFormat format : {PixelFormat::Grey8, PixelFormat::Rgb24}) {
    const std::vector<std::uint8_t> bytes =
        imageio::EncodeJpegToMemory(imageio::ViewOf(PaperPage(format)), {80, 2, 2, false});
    const std::string file = scratch / "page.jpg";
    WriteFile(file, std::string(bytes.begin(), bytes.end()));
    // Both roads decode the same lossy bytes, so the pixels must be identical; neither is compared
    // with the page before encoding.
    const Page fromFile = imageio::ReadPage(file, 0);
    EXPECT_EQ(PageDifference(fromFile, Decode(bytes)), "");
  }
}

TEST(JpegMemory, DamagedStreamsAreRefused) {
  std::vector<std::uint8_t> bytes = imageio::EncodeJpegToMemory(
      imageio::ViewOf(PaperPage(PixelFormat::Rgb24)), {80, 2, 2, false});
  // The front half still begins as a JPEG, unlike the plain text below.
  const std::vector<std::uint8_t> cut(
      bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
  EXPECT_THROW(Decode(cut), imageio::ImageError);
  EXPECT_THROW(Decode(Bytes("not a JPEG stream")), imageio::ImageError);
  // The pointer is good but the length is zero, and the constructor alone must throw.
  EXPECT_THROW(PlainJpegDecoder(bytes.data(), 0), imageio::ImageError);
  // Grey with 2, 2 sampling is encoded without complaint in the test above, so it is quality 0
  // that is refused here.
  EXPECT_THROW(
      imageio::EncodeJpegToMemory(imageio::ViewOf(PaperPage(PixelFormat::Grey8)), {0, 2, 2, false}),
      imageio::ImageError);
}

}  // namespace
}  // namespace e2e
}  // namespace nuv
