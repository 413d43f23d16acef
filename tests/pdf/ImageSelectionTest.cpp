// Which images of a document are whitened and which are left, and that a
// whitened image comes back with the engine's pixels and its dictionary,
// while everything left keeps its bytes.  Documents made through qpdf's
// library, one image kind per case.
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <string>
#include <vector>

#include "DocumentWhitening.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "TestSupport.h"

namespace nuv {
namespace pdftest {
namespace {

using imageio::PixelFormat;

// A width that is a multiple of 8 keeps the 1-bit cases simple: a row is 24 / 8 = 3 bytes without
// padding bits, and the image 3 * 16 = 48 bytes.
constexpr std::uint32_t kWidth = 24;
constexpr std::uint32_t kHeight = 16;

// Ends in a space so that callers can append further dictionary entries directly.
std::string Size() {
  return "/Width " + std::to_string(kWidth) + " /Height " + std::to_string(kHeight) + " ";
}

// The entries are added behind a complete, whitenable dictionary, so a case such as "/Decode [1
// 0]" differs from the plain image in that one entry.
ImageToMake Grey(const std::string& entries = "") {
  return {Size() + "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode " + entries,
          Deflated(PaperSamples(kWidth, kHeight, 1))};
}

ImageToMake Rgb(const std::string& entries = "") {
  return {Size() + "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode " + entries,
          Deflated(PaperSamples(kWidth, kHeight, 3))};
}

// The reason is compared whole, not as a part. The format is compared for whitenable kinds only;
// in the other cases its value is a filler that the test never reaches.
struct KindCase {
  const char* name;
  ImageToMake image;
  const char* reason;  // empty: whitened
  PixelFormat format;
};

// Kinds that are whitened come first, then those that are left. DocumentWhitening tests look some
// of them up by name, so renaming a case here can break a test further down.
std::vector<KindCase> KindCases() {
  const std::string grey = PaperSamples(kWidth, kHeight, 1);
  const std::string rgb = PaperSamples(kWidth, kHeight, 3);
  ImageToMake icc3{Size() + "/BitsPerComponent 8 /Filter /FlateDecode", Deflated(rgb)};
  // Four bytes a pixel, 24 * 16 * 4 = 1,536 in all, stored without a filter.
  ImageToMake icc4{Size() + "/BitsPerComponent 8", std::string(kWidth * kHeight * 4, '\x20')};
  // The loop goes over pointers so that the settings land in icc3 and icc4 themselves. With
  // extraInArray the colour space becomes an array of /ICCBased and the extra stream.
  for (ImageToMake* icc : {&icc3, &icc4}) {
    icc->extraKey = "/ColorSpace";
    icc->extraData = "profile";
    icc->extraInArray = true;
  }
  // The data of the two extra streams are the same and are no real ICC profile, so /N is what sets
  // the cases apart: 3 components are expected to be taken as RGB, 4 to be left as CMYK.
  icc3.extraDictionary = "/N 3";
  icc4.extraDictionary = "/N 4";
  // The mask is attached as the extra stream itself, not in an array, and has one byte for each of
  // the 384 pixels. It shows that an image which has a soft mask is still whitened.
  ImageToMake softMask = Rgb();
  softMask.extraKey = "/SMask";
  softMask.extraDictionary =
      "/Type /XObject /Subtype /Image " + Size() + "/ColorSpace /DeviceGray /BitsPerComponent 8";
  softMask.extraData = std::string(kWidth * kHeight, '\x80');
  return {
      {"grey_flate", Grey(), "", PixelFormat::Grey8},
      {"rgb_flate", Rgb(), "", PixelFormat::Rgb24},
      {"grey_uncompressed",
       {Size() + "/ColorSpace /DeviceGray /BitsPerComponent 8", grey},
       "",
       PixelFormat::Grey8},
      {"rgb_run_length",
       {Size() + "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /RunLengthDecode",
        RunLengthEncoded(rgb)},
       "",
       PixelFormat::Rgb24},
      {"grey_hex_then_flate",
       {Size() + "/ColorSpace /DeviceGray /BitsPerComponent 8 "
                 "/Filter [/ASCIIHexDecode /FlateDecode]",
        [&] {
          // Filters are undone in the order of the /Filter array, so the samples are deflated
          // first and the hex digits are put around the result.
          std::string hex;
          for (char byte : Deflated(grey)) {
            // Where char is signed, a byte such as 0x9c would be negative and c >> 4 would index
            // before the digits. As unsigned char it gives 9 and 12, hence "9c".
            const auto c = static_cast<unsigned char>(byte);
            const char* digits = "0123456789abcdef";
            hex += digits[c >> 4];
            hex += digits[c & 15];
          }
          // The > is the end-of-data mark of ASCIIHexDecode.
          return hex + ">";
        }()},
       "",
       PixelFormat::Grey8},
      {"cal_rgb",
       {Size() + "/ColorSpace [/CalRGB << /WhitePoint [0.95 1 1.09] >>] "
                 "/BitsPerComponent 8 /Filter /FlateDecode",
        Deflated(rgb)},
       "",
       PixelFormat::Rgb24},
      {"cal_grey",
       {Size() + "/ColorSpace [/CalGray << /WhitePoint [0.95 1 1.09] >>] "
                 "/BitsPerComponent 8 /Filter /FlateDecode",
        Deflated(grey)},
       "",
       PixelFormat::Grey8},
      {"icc_rgb", icc3, "", PixelFormat::Rgb24},
      {"identity_decode", Grey("/Decode [0 1]"), "", PixelFormat::Grey8},
      {"with_soft_mask", softMask, "", PixelFormat::Rgb24},
      {"icc_cmyk", icc4, "CMYK", PixelFormat::Grey8},
      {"device_cmyk",
       {Size() + "/ColorSpace /DeviceCMYK /BitsPerComponent 8",
        std::string(kWidth * kHeight * 4, '\x20')},
       "CMYK",
       PixelFormat::Grey8},
      {"indexed",
       {Size() + "/ColorSpace [/Indexed /DeviceRGB 1 <000000ffffff>] /BitsPerComponent 8",
        std::string(kWidth * kHeight, '\x01')},
       "indexed colour",
       PixelFormat::Grey8},
      {"one_bit",
       {Size() + "/ColorSpace /DeviceGray /BitsPerComponent 1",
        std::string(kWidth / 8 * kHeight, '\x0f')},
       "1-bit",
       PixelFormat::Grey8},
      {"sixteen_bit",
       {Size() + "/ColorSpace /DeviceGray /BitsPerComponent 16",
        std::string(kWidth * kHeight * 2, '\x70')},
       "16-bit",
       PixelFormat::Grey8},
      {"image_mask",
       {Size() + "/ImageMask true /BitsPerComponent 1", std::string(kWidth / 8 * kHeight, '\x0f')},
       "image mask",
       PixelFormat::Grey8},
      {"inverting_decode", Grey("/Decode [1 0]"), "a /Decode array", PixelFormat::Grey8},
      {"colour_key_mask", Rgb("/Mask [250 255 250 255 250 255]"), "colour-key mask",
       PixelFormat::Grey8},
      {"jpeg_2000",
       {Size() + "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /JPXDecode", "not decoded"},
       "JPEG 2000",
       PixelFormat::Grey8},
      {"separation",
       {Size() + "/ColorSpace [/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 "
                 "[1] /C1 [0] /N 1 >>] /BitsPerComponent 8",
        std::string(kWidth * kHeight, '\x20')},
       "spot colour",
       PixelFormat::Grey8},
  };
}

class ImageKinds : public testing::TestWithParam<KindCase> {};

// Each kind gets a document of its own with one image on one page. A left kind is checked for its
// reason and for the refusal to fetch it, and the test ends there; a whitenable one goes on to
// have its samples decoded and compared.
TEST_P(ImageKinds, AreWhitenedOrLeftWithTheReason) {
  const KindCase& c = GetParam();
  e2e::ScratchFolder scratch;
  BuildPdf(scratch / "in.pdf", {c.image}, {{{0}}});
  pdf::PdfDocument document(scratch / "in.pdf");
  ASSERT_EQ(document.images().size(), 1u);
  const pdf::ImageInfo& info = document.images()[0];
  EXPECT_EQ(info.reason, c.reason);
  EXPECT_EQ(info.whitenable, std::string(c.reason).empty());
  // Pages are counted from 0.
  EXPECT_EQ(info.pages, std::vector<int>{0});
  if (!info.whitenable) {
    // Asking for the data of an image that is not whitenable has to fail loudly, so that a caller
    // who skips the whitenable check cannot go on with pixels in the wrong layout.
    EXPECT_THROW(document.fetchImage(0), pdf::PdfError);
    return;
  }
  EXPECT_EQ(info.format, c.format);
  // Whitenable images decode to the samples they were made from.
  const imageio::Page page = document.readImage(0);
  const std::string expected =
      PaperSamples(kWidth, kHeight, c.format == PixelFormat::Grey8 ? 1 : 3);
  // The comparison takes in the length, so the pixels must be packed without row padding: 384
  // bytes for grey, 1,152 for RGB.
  EXPECT_EQ(std::string(page.pixels.begin(), page.pixels.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageKinds, testing::ValuesIn(KindCases()),
                         [](const testing::TestParamInfo<KindCase>& param) {
                           return std::string(param.param.name);
                         });

// The stream of image `key` on page `page` of a written document.
QPDFObjectHandle ImageOf(QPDF& pdf, int page, const std::string& key, bool throughForm = false) {
  QPDFObjectHandle resources = QPDFPageDocumentHelper(pdf)
                                   .getAllPages()[static_cast<std::size_t>(page)]
                                   .getObjectHandle()
                                   .getKey("/Resources");
  if (throughForm) {
    // BuildPdf puts the images of such a page into the form's own resources; the page itself lists
    // nothing but /Fm0.
    resources = resources.getKey("/XObject").getKey("/Fm0").getDict().getKey("/Resources");
  }
  // Keys count the images within one page, not within the document: on a page made from images {0,
  // 3}, /Im1 is document image 3.
  return resources.getKey("/XObject").getKey(key);
}

// The bytes as stored, with the filters still on. Equal raw data therefore mean that a stream was
// not even recompressed, which comparing decoded samples would not show.
std::string RawData(QPDFObjectHandle stream) {
  std::shared_ptr<Buffer> data = stream.getRawStreamData();
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// A fixed strength: the small test images are below the size at which the
// engine proposes one.
bool EngineWhitening(imageio::Page& page, int) {
  page = e2e::WhitenedByEngine(page, 50);
  return true;
}

// A page with a whitened grey image beside a left CMYK one and a whitened
// RGB image with a soft mask; a second page shares the grey image and draws
// another through a form.
TEST(DocumentWhitening, ReplacesOnlyWhitenedImagesAndKeepsTheirDictionaries) {
  e2e::ScratchFolder scratch;
  std::vector<KindCase> kinds = KindCases();
  // A name that matches no case throws, so that a renamed kind stops the test at once instead of
  // leaving an empty image in the document.
  auto kind = [&](const std::string& name) {
    for (const KindCase& c : kinds) {
      if (name == c.name) return c.image;
    }
    throw std::logic_error(name);
  };
  // Page 0 draws images 0, 1 and 2 directly; page 1 draws 0 and 3 through a form and so checks
  // that images inside forms are found. Image 0 is the shared one.
  BuildPdf(
      scratch / "in.pdf",
      {kind("grey_flate"), kind("device_cmyk"), kind("with_soft_mask"), kind("rgb_run_length")},
      {{{0, 1, 2}, false, "first page"}, {{0, 3}, true, "second page"}});

  pdf::PdfDocument document(scratch / "in.pdf");
  ASSERT_EQ(document.images().size(), 4u);
  EXPECT_EQ(document.images()[0].pages, (std::vector<int>{0, 1}));
  EXPECT_EQ(document.imagesOfPage(1), (std::vector<int>{0, 3}));
  // Whitened copies made from the input before the pipeline touches the document. Image 1 is the
  // CMYK one and has none, so expected[1] belongs to image 2 and expected[2] to image 3.
  std::vector<imageio::Page> expected;
  for (int image : {0, 2, 3}) {
    imageio::Page page = document.readImage(image);
    EngineWhitening(page, image);
    expected.push_back(page);
  }

  int calls = 0;
  pdf::WhiteningHooks hooks;
  hooks.whiten = [&](imageio::Page& page, int image) {
    ++calls;
    return EngineWhitening(page, image);
  };
  const pdf::DocumentReport report = pdf::WhitenDocument(document, hooks, 2);
  // Three calls, yet the page tallies below add up to four whitened images, because the shared
  // image counts on both pages that draw it.
  EXPECT_EQ(calls, 3);  // the shared image once
  EXPECT_FALSE(report.stopped);
  EXPECT_EQ(pdf::DescribeTally(pdf::TallyPage(document, report, 0)),
            "2 images whitened, 1 left (CMYK: 1)");
  EXPECT_EQ(pdf::DescribeTally(pdf::TallyPage(document, report, 1)), "2 images whitened");
  document.write(scratch / "out.pdf");

  // Read back from the file, so that the comparison covers the encoding and the writing and not
  // just what the document object holds.
  pdf::PdfDocument written(scratch / "out.pdf");
  ASSERT_EQ(written.images().size(), 4u);
  EXPECT_EQ(e2e::PageDifference(expected[0], written.readImage(0)), "");
  EXPECT_EQ(e2e::PageDifference(expected[1], written.readImage(2)), "");
  EXPECT_EQ(e2e::PageDifference(expected[2], written.readImage(3)), "");

  // Both files are opened with qpdf directly, which gives a view of dictionaries and raw streams
  // that does not depend on PdfDocument.
  QPDF before;
  before.processFile((scratch / "in.pdf").c_str());
  QPDF after;
  after.processFile((scratch / "out.pdf").c_str());
  EXPECT_EQ(RawData(ImageOf(after, 0, "/Im1")), RawData(ImageOf(before, 0, "/Im1")));
  QPDFObjectHandle masked = ImageOf(after, 0, "/Im2");
  // The new samples are stored with Flate, but the size, the colour space and the soft mask must
  // be those of the input, or the image would be drawn differently.
  EXPECT_EQ(masked.getDict().getKey("/Filter").getName(), "/FlateDecode");
  EXPECT_EQ(masked.getDict().getKey("/Width").getIntValue(), kWidth);
  EXPECT_EQ(masked.getDict().getKey("/ColorSpace").getName(), "/DeviceRGB");
  EXPECT_EQ(RawData(masked.getDict().getKey("/SMask")),
            RawData(ImageOf(before, 0, "/Im2").getDict().getKey("/SMask")));
  // The image went in as RunLengthDecode. Its /Filter has to follow the new data, since a reader
  // would otherwise undo the wrong encoding.
  QPDFObjectHandle runLength = ImageOf(after, 1, "/Im1", true);
  EXPECT_EQ(runLength.getDict().getKey("/Filter").getName(), "/FlateDecode");
  // The shared image is still one object drawn by both pages.
  EXPECT_EQ(ImageOf(after, 0, "/Im0").getObjGen(), ImageOf(after, 1, "/Im0", true).getObjGen());
  // Page contents are the same bytes.
  for (int page : {0, 1}) {
    EXPECT_EQ(RawData(QPDFPageDocumentHelper(after)
                          .getAllPages()[static_cast<std::size_t>(page)]
                          .getObjectHandle()
                          .getKey("/Contents")),
              RawData(QPDFPageDocumentHelper(before)
                          .getAllPages()[static_cast<std::size_t>(page)]
                          .getObjectHandle()
                          .getKey("/Contents")));
  }
}

// Traced with one image at a time: the first call returns false and image 0 is Unchanged; the
// second whitens image 1 and makes stopRequested true; image 2 is then Left without a call. The
// image in work when the stop comes is still finished and counted, hence progress 1, 2.
TEST(DocumentWhitening, AnImageLeftUnchangedKeepsItsBytesAndAStopReplacesNothingMore) {
  e2e::ScratchFolder scratch;
  BuildPdf(scratch / "in.pdf", {Grey(), Rgb(), Grey()}, {{{0}}, {{1}}, {{2}}});
  pdf::PdfDocument document(scratch / "in.pdf");
  int calls = 0;
  pdf::WhiteningHooks hooks;
  hooks.whiten = [&](imageio::Page& page, int image) {
    ++calls;
    // Returning false tells the pipeline that the hook has nothing to replace, which is reported
    // apart from Left, the result of an image that never reached the hook.
    return calls == 1 ? false : EngineWhitening(page, image);
  };
  hooks.stopRequested = [&] { return calls >= 2; };
  std::vector<int> progress;
  hooks.progress = [&](int done, int total) {
    EXPECT_EQ(total, 3);
    progress.push_back(done);
  };
  // One at a time makes the order of the calls definite; the results per image below depend on it.
  const pdf::DocumentReport report = pdf::WhitenDocument(document, hooks, 1);
  EXPECT_TRUE(report.stopped);
  EXPECT_EQ(report.images[0].result, pdf::ImageResult::Unchanged);
  EXPECT_EQ(report.images[1].result, pdf::ImageResult::Whitened);
  EXPECT_EQ(report.images[2].result, pdf::ImageResult::Left);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(progress, (std::vector<int>{1, 2}));
}

// An image drawn on the page that is also a soft mask (of another image
// or of itself) gives that image its transparency; whitening it would
// change how the other looks, so it is left byte for byte.
TEST(DocumentWhitening, AnImageThatIsAlsoAMaskIsLeft) {
  e2e::ScratchFolder scratch;
  // Three ordinary whitenable images to begin with. The mask links are added afterwards, because
  // BuildPdf makes a new stream for each extra and cannot point at an image that already exists.
  BuildPdf(scratch / "plain.pdf", {Grey(), Rgb(), Grey()}, {{{0, 1, 2}}});
  {
    QPDF pdf;
    pdf.processFile((scratch / "plain.pdf").c_str());
    // The handles refer to objects of the document, so this makes /Im0 itself the mask of /Im1
    // rather than a copy of it. The next line makes /Im2 its own mask, a cycle that the search for
    // masks has to survive.
    ImageOf(pdf, 0, "/Im1").getDict().replaceKey("/SMask", ImageOf(pdf, 0, "/Im0"));
    ImageOf(pdf, 0, "/Im2").getDict().replaceKey("/SMask", ImageOf(pdf, 0, "/Im2"));
    // The writer keeps the name's pointer until it writes.
    const std::string input = scratch / "in.pdf";
    QPDFWriter writer(pdf, input.c_str());
    writer.write();
  }
  pdf::PdfDocument document(scratch / "in.pdf");
  ASSERT_EQ(document.images().size(), 3u);
  EXPECT_EQ(document.images()[0].reason, "used as a mask");
  // Having a mask is no obstacle, being one is: image 1 stays whitenable although its /SMask is
  // left alone.
  EXPECT_TRUE(document.images()[1].whitenable) << document.images()[1].reason;
  EXPECT_EQ(document.images()[2].reason, "used as a mask");
  pdf::WhiteningHooks hooks;
  hooks.whiten = EngineWhitening;
  const pdf::DocumentReport report = pdf::WhitenDocument(document, hooks, 1);
  EXPECT_EQ(report.images[1].result, pdf::ImageResult::Whitened);
  document.write(scratch / "out.pdf");
  QPDF before;
  before.processFile((scratch / "in.pdf").c_str());
  QPDF after;
  after.processFile((scratch / "out.pdf").c_str());
  for (const char* key : {"/Im0", "/Im2"}) {
    EXPECT_EQ(RawData(ImageOf(after, 0, key)), RawData(ImageOf(before, 0, key))) << key;
  }
  // Shows that the whitening did take place, without which the equal bytes of the other two would
  // prove nothing.
  EXPECT_NE(RawData(ImageOf(after, 0, "/Im1")), RawData(ImageOf(before, 0, "/Im1")));
}

// An error in the hook must reach the caller as it was thrown and must not be turned into a reason
// for leaving the image.
TEST(DocumentWhitening, AnExceptionFromTheWhiteningIsThrownOn) {
  e2e::ScratchFolder scratch;
  BuildPdf(scratch / "in.pdf", {Grey(), Rgb(), Grey(), Rgb()}, {{{0, 1, 2, 3}}});
  pdf::PdfDocument document(scratch / "in.pdf");
  pdf::WhiteningHooks hooks;
  // The return type has to be written out, as a body that only throws would be deduced to return
  // void.
  hooks.whiten = [](imageio::Page&, int) -> bool { throw std::runtime_error("interrupted"); };
  // With four images and three at once, others may be under way when the first throw comes; the
  // call still has to end and not wait for them for ever.
  EXPECT_THROW(pdf::WhitenDocument(document, hooks, 3), std::runtime_error);
}

}  // namespace
}  // namespace pdftest
}  // namespace nuv
