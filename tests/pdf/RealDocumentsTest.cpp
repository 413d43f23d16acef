// Documents as Debian's tools make them (img2pdf's JPEG and Flate pages,
// Ghostscript's rewrite, CCITT, CMYK, palette and 16-bit pages, qpdf's
// encryption, shared pages and damage), whitened and judged by the tools
// people use on them: the text layer, the list of images and qpdf's check
// are as before, and a rendered page shows the engine's whitening of the
// extracted image.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "DocumentWhitening.h"
#include "JpegCodec.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfTools.h"
#include "TestSupport.h"

namespace nuv {
namespace pdftest {
namespace {

using imageio::PixelFormat;

// Used both by the hook and for the expected pages; the comparisons hold only while both use the
// same strength.
constexpr int kStrength = 45;

// Replaces the page in place with the engine's result, which a test can compute again for itself
// from an extracted image. The second argument plays no part.
bool Whiten(imageio::Page& page, int) {
  page = e2e::WhitenedByEngine(page, kStrength);
  return true;
}

// Opens, whitens every image it can and writes; returns the report.
pdf::DocumentReport WhitenFile(const std::string& input, const std::string& output,
                               std::vector<std::string>* warnings = nullptr) {
  pdf::PdfDocument document(input);
  pdf::WhiteningHooks hooks;
  hooks.whiten = Whiten;
  pdf::DocumentReport report = pdf::WhitenDocument(document, hooks, 2);
  document.write(output);
  // Taken after write, so that warnings raised while the file is written can be in the list too.
  if (warnings != nullptr) *warnings = document.takeWarnings();
  return report;
}

// A scanned page: paper with lines of dark strokes.
void MakeJpegPage(const std::string& path, PixelFormat format, int quality, int hs, int vs) {
  // At 72 dpi these samples make a page of 360 by 480 points, so a rendering at 72 dpi has one
  // pixel for each sample.
  WriteJpeg(path, ScanLikePage(360, 480, format), quality, hs, vs);
}

// Whitens one colour and one grey JPEG page, then checks three things: text and image list
// survive, the stored JPEGs have the quality and sampling they came with, and the rendered pages
// look like the engine's own result.
TEST(RealDocuments, JpegPagesWithATextLayerKeepTheTextTheirQualityAndSampling) {
  e2e::ScratchFolder scratch;
  MakeJpegPage(scratch / "colour.jpg", PixelFormat::Rgb24, 62, 2, 1);
  MakeJpegPage(scratch / "grey.jpg", PixelFormat::Grey8, 85, 1, 1);
  Tool({"/usr/bin/img2pdf", "--imgsize", "72dpi", scratch / "colour.jpg", scratch / "grey.jpg",
        "-o", scratch / "scan.pdf"});
  AddTextLayer(scratch / "scan.pdf", scratch / "in.pdf", {"Chapter one", "The second page"});

  const pdf::DocumentReport report = WhitenFile(scratch / "in.pdf", scratch / "out.pdf");
  EXPECT_EQ(pdf::DescribeTally(pdf::TallyDocument(report)), "2 images whitened");
  ExpectEverythingButThePixelsKept(scratch / "in.pdf", scratch / "out.pdf");
  EXPECT_NE(TextOf(scratch / "out.pdf").find("The second page"), std::string::npos);

  // Opened again from disk, so the encoding checked is that of the stored bytes and not of
  // anything held in memory by the whitening run.
  pdf::PdfDocument written(scratch / "out.pdf");
  // In the order the files were given to img2pdf: colour at 62, then grey at 85.
  const int qualities[] = {62, 85};
  for (int image = 0; image < 2; ++image) {
    const pdf::SourceImage stored = written.fetchImage(image);
    const imageio::PlainJpegDecoder jpeg(stored.bytes.data(), stored.bytes.size());
    EXPECT_EQ(jpeg.encoding().quality, qualities[image]);
    // Sampling is checked for the colour image alone; a grey JPEG has a single component, with no
    // chroma to subsample.
    if (image == 0) {
      EXPECT_EQ(jpeg.encoding().horizontalSampling, 2);
      EXPECT_EQ(jpeg.encoding().verticalSampling, 1);
    }
  }
  // The expected pages start from the images in the input PDF, not from ScanLikePage, because the
  // first JPEG encoding has already changed the samples.
  const std::vector<imageio::Page> extracted = ExtractedImages(scratch / "in.pdf", scratch.path());
  ASSERT_EQ(extracted.size(), 2u);
  for (int page = 1; page <= 2; ++page) {
    const imageio::Page expected =
        e2e::WhitenedByEngine(extracted[static_cast<std::size_t>(page - 1)], kStrength);
    // Within what a second JPEG generation and the renderer's rounding add.
    EXPECT_LT(RenderedDifference(scratch / "out.pdf", page, expected, 72, scratch.path()), 2.5)
        << "page " << page;
  }
}

// Both files hold the same two pictures under different Flate encodings. Nothing is lost in
// storing them, so the result must equal the engine's output sample for sample, where the JPEG
// test has to allow a margin.
TEST(RealDocuments, FlateImagesFromImg2pdfAndGhostscriptComeBackExactly) {
  e2e::ScratchFolder scratch;
  imageio::WritePages(scratch / "page.png", {PaperPage(300, 200, PixelFormat::Rgb24)},
                      imageio::FileFormat::Png);
  imageio::WritePages(scratch / "grey.png", {PaperPage(200, 300, PixelFormat::Grey8)},
                      imageio::FileFormat::Png);
  // img2pdf stores PNG data as they are: Flate with PNG predictors.
  Tool({"/usr/bin/img2pdf", scratch / "page.png", scratch / "grey.png", "-o",
        scratch / "predicted.pdf"});
  // Ghostscript rewrites them as plain Flate.
  Tool({"/usr/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
        "-dAutoFilterColorImages=false", "-dColorImageFilter=/FlateEncode",
        "-dAutoFilterGrayImages=false", "-dGrayImageFilter=/FlateEncode",
        "-dDownsampleColorImages=false", "-dDownsampleGrayImages=false",
        "-sOutputFile=" + scratch / "plain.pdf", scratch / "predicted.pdf"});
  for (const char* name : {"predicted", "plain"}) {
    SCOPED_TRACE(name);
    const std::string in = scratch / (std::string(name) + ".pdf");
    const std::string out = scratch / (std::string(name) + "-out.pdf");
    const pdf::DocumentReport report = WhitenFile(in, out);
    EXPECT_EQ(pdf::DescribeTally(pdf::TallyDocument(report)), "2 images whitened");
    ExpectEverythingButThePixelsKept(in, out);
    // Both extractions use one folder; this works because ExtractedImages deletes its files before
    // it returns.
    const std::vector<imageio::Page> before = ExtractedImages(in, scratch.path());
    const std::vector<imageio::Page> after = ExtractedImages(out, scratch.path());
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(after.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(e2e::PageDifference(e2e::WhitenedByEngine(before[i], kStrength), after[i]), "");
    }
  }
}

// ImageMagick's PDF writer stores LZW images when asked (Debian's policy
// turns its PDF coder off by that name; EPDF is the same writer).
TEST(RealDocuments, LzwImagesFromImageMagickComeBackExactly) {
  e2e::ScratchFolder scratch;
  for (const PixelFormat format : {PixelFormat::Rgb24, PixelFormat::Grey8}) {
    // The format picks the file names as well, so the second round does not write over the PDFs of
    // the first.
    const bool grey = format == PixelFormat::Grey8;
    SCOPED_TRACE(grey ? "grey" : "rgb");
    const std::string in = scratch / (grey ? "grey.pdf" : "rgb.pdf");
    const std::string out = scratch / (grey ? "grey-out.pdf" : "rgb-out.pdf");
    imageio::WritePages(scratch / "page.png", {PaperPage(240, 160, format)},
                        imageio::FileFormat::Png);
    Tool({"/usr/bin/convert", scratch / "page.png", "-compress", "LZW", "EPDF:" + in});
    {
      // Confirms that the input really holds LZW data; with another filter the rest could pass
      // without testing LZW at all. The block closes this document before WhitenFile opens the
      // same path.
      const pdf::PdfDocument document(in);
      ASSERT_EQ(document.images().size(), 1u);
      EXPECT_EQ(document.images()[0].filter, "LZWDecode");
      EXPECT_TRUE(document.images()[0].whitenable) << document.images()[0].reason;
    }
    const pdf::DocumentReport report = WhitenFile(in, out);
    EXPECT_EQ(pdf::DescribeTally(pdf::TallyDocument(report)), "1 image whitened");
    ExpectEverythingButThePixelsKept(in, out);
    const std::vector<imageio::Page> before = ExtractedImages(in, scratch.path());
    const std::vector<imageio::Page> after = ExtractedImages(out, scratch.path());
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    // Guards the premise of the round: had the PDF writer turned grey into RGB, both rounds would
    // test the same kind of image.
    EXPECT_EQ(before[0].format, format);
    EXPECT_EQ(e2e::PageDifference(e2e::WhitenedByEngine(before[0], kStrength), after[0]), "");
  }
}

// Puts four kinds of image that are left alone into one document: 1-bit CCITT, CMYK JPEG, palette
// and 16-bit. The report must give the reason for each, and the stored data must come out
// unchanged.
TEST(RealDocuments, ImagesThatAreNotWhitenedKeepTheirBytes) {
  e2e::ScratchFolder scratch;
  imageio::WritePages(scratch / "page.png", {PaperPage(160, 120, PixelFormat::Rgb24)},
                      imageio::FileFormat::Png);
  Tool({"/usr/bin/convert", scratch / "page.png", "-monochrome", "-compress", "Group4",
        scratch / "bilevel.tif"});
  Tool({"/usr/bin/convert", scratch / "page.png", "-colorspace", "CMYK", scratch / "cmyk.jpg"});
  // The PNG8 and PNG48 prefixes fix the stored form, a palette here and 16 bits a sample below,
  // whatever the writer would choose from the content.
  Tool({"/usr/bin/convert", scratch / "page.png", "-colors", "12",
        "PNG8:" + scratch / "palette.png"});
  Tool({"/usr/bin/convert", scratch / "page.png", "-evaluate", "multiply", "0.9",
        "PNG48:" + scratch / "deep.png"});
  Tool({"/usr/bin/img2pdf", scratch / "bilevel.tif", scratch / "cmyk.jpg", scratch / "palette.png",
        scratch / "deep.png", "-o", scratch / "in.pdf"});

  const pdf::DocumentReport report = WhitenFile(scratch / "in.pdf", scratch / "out.pdf");
  EXPECT_EQ(pdf::DescribeTally(pdf::TallyDocument(report)),
            "0 images whitened, 4 left (1-bit: 1, 16-bit: 1, CMYK: 1, indexed colour: 1)");
  ExpectEverythingButThePixelsKept(scratch / "in.pdf", scratch / "out.pdf");
  // pdfimages -all writes each image in its stored form.
  const std::string before = e2e::ReadFile(scratch / "in.pdf");
  Tool({"/usr/bin/pdfimages", "-all", scratch / "in.pdf", scratch / "before"});
  Tool({"/usr/bin/pdfimages", "-all", scratch / "out.pdf", scratch / "after"});
  // Counts the pairs, since a loop that found no files would otherwise pass without comparing
  // anything.
  int compared = 0;
  for (const std::string& name : e2e::FolderEntries(scratch.path())) {
    if (name.rfind("before-", 0) != 0) continue;
    // Skips the 7 characters of "before-", so before-002.png is paired with after-002.png.
    const std::string twin = "after-" + name.substr(7);
    EXPECT_EQ(e2e::ReadFile(scratch / name), e2e::ReadFile(scratch / twin)) << name;
    ++compared;
  }
  EXPECT_GE(compared, 4);  // the CCITT image's parameters come as a file of their own
}

TEST(RealDocuments, AnImageOnTwoPagesIsWhitenedOnceAndShownOnBoth) {
  e2e::ScratchFolder scratch;
  MakeJpegPage(scratch / "page.jpg", PixelFormat::Grey8, 75, 1, 1);
  Tool({"/usr/bin/img2pdf", "--imgsize", "72dpi", scratch / "page.jpg", "-o", scratch / "one.pdf"});
  // The range 1,1 takes the same page twice, giving two pages that draw one image object.
  Tool({"/usr/bin/qpdf", "--empty", "--pages", scratch / "one.pdf", "1,1", "--",
        scratch / "in.pdf"});
  pdf::PdfDocument document(scratch / "in.pdf");
  ASSERT_EQ(document.images().size(), 1u);
  // Page indexes count from 0 here, while the page numbers passed to RenderedDifference below
  // count from 1.
  EXPECT_EQ(document.images()[0].pages, (std::vector<int>{0, 1}));
  const imageio::Page expected = e2e::WhitenedByEngine(document.readImage(0), kStrength);
  WhitenFile(scratch / "in.pdf", scratch / "out.pdf");
  ExpectEverythingButThePixelsKept(scratch / "in.pdf", scratch / "out.pdf");
  for (int page = 1; page <= 2; ++page) {
    EXPECT_LT(RenderedDifference(scratch / "out.pdf", page, expected, 72, scratch.path()), 2.5);
  }
}

// Uses two encrypted copies of one document: open.pdf has an empty user password and opens without
// being asked for one, while locked.pdf has a real one and must be refused.
TEST(RealDocuments, EncryptionIsKeptAndAPasswordIsAskedFor) {
  e2e::ScratchFolder scratch;
  MakeJpegPage(scratch / "page.jpg", PixelFormat::Rgb24, 80, 2, 2);
  Tool({"/usr/bin/img2pdf", scratch / "page.jpg", "-o", scratch / "plain.pdf"});
  Tool({"/usr/bin/qpdf", "--encrypt", "", "owner-secret", "256", "--print=none", "--",
        scratch / "plain.pdf", scratch / "open.pdf"});
  // qpdf wants --allow-weak-crypto because 128-bit encryption without AES means RC4.
  Tool({"/usr/bin/qpdf", "--allow-weak-crypto", "--encrypt", "user-secret", "owner-secret", "128",
        "--", scratch / "plain.pdf", scratch / "locked.pdf"});

  WhitenFile(scratch / "open.pdf", scratch / "out.pdf");
  ExpectEverythingButThePixelsKept(scratch / "open.pdf", scratch / "out.pdf");
  // The printed settings include the permissions, so comparing the whole text also shows that the
  // ban on printing was kept.
  const std::string shown = Tool({"/usr/bin/qpdf", "--show-encryption", scratch / "out.pdf"});
  EXPECT_EQ(shown, Tool({"/usr/bin/qpdf", "--show-encryption", scratch / "open.pdf"}));
  // Revision 6 is the 256-bit scheme. Without this line the comparison above would also hold if
  // neither file were encrypted.
  EXPECT_NE(shown.find("R = 6"), std::string::npos) << shown;

  // A try block instead of EXPECT_THROW, so that the message can be checked: it has to tell the
  // user that a password is the problem.
  try {
    pdf::PdfDocument locked(scratch / "locked.pdf");
    ADD_FAILURE() << "a file that needs a password was opened";
  } catch (const pdf::PdfError& error) {
    EXPECT_NE(std::string(error.what()).find("password"), std::string::npos) << error.what();
  }
}

// Damages one good file in two ways: wrong offsets, which can be rebuilt by finding the objects,
// and a missing trailer, which must be refused with an error that names it.
TEST(RealDocuments, ABrokenCrossReferenceTableIsRepairedWithAWarningAndACutFileRefused) {
  e2e::ScratchFolder scratch;
  MakeJpegPage(scratch / "a.jpg", PixelFormat::Grey8, 80, 1, 1);
  MakeJpegPage(scratch / "b.jpg", PixelFormat::Rgb24, 80, 2, 2);
  Tool({"/usr/bin/img2pdf", scratch / "a.jpg", scratch / "b.jpg", "-o", scratch / "made.pdf"});
  // Not linearised, so that the file ends with its one cross-reference table.
  Tool({"/usr/bin/qpdf", "--object-streams=disable", scratch / "made.pdf", scratch / "good.pdf"});
  const std::string good = e2e::ReadFile(scratch / "good.pdf");

  // Bytes put in after the header, as an editor might: every offset in the
  // cross-reference table is wrong.
  const std::size_t header = good.find('\n') + 1;
  // The added line is a PDF comment of 25 bytes, so an object listed at offset 1000 now starts at
  // 1025. The objects themselves are untouched.
  e2e::WriteFile(scratch / "broken-xref.pdf",
                 good.substr(0, header) + "% a line an editor added\n" + good.substr(header));
  // The newline before xref keeps the search from matching the end of "startxref", which comes
  // later in the file.
  const std::size_t table = good.rfind("\nxref\n");
  ASSERT_NE(table, std::string::npos);
  // Cut in the cross-reference table: the trailer, and with it the way to
  // the document's root, is gone.
  e2e::WriteFile(scratch / "truncated.pdf", good.substr(0, table + 40));
  try {
    pdf::PdfDocument cut(scratch / "truncated.pdf");
    ADD_FAILURE() << "a file without its trailer was opened";
  } catch (const pdf::PdfError& error) {
    EXPECT_NE(std::string(error.what()).find("trailer"), std::string::npos) << error.what();
  }

  std::vector<std::string> warnings;
  const pdf::DocumentReport report =
      WhitenFile(scratch / "broken-xref.pdf", scratch / "repaired.pdf", &warnings);
  // A repair must not be silent: the caller has to learn that the input was damaged.
  EXPECT_FALSE(warnings.empty());
  EXPECT_EQ(pdf::DescribeTally(pdf::TallyDocument(report)), "2 images whitened");
  const e2e::ProgramResult check = QpdfCheck(scratch / "repaired.pdf");
  EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
  // Compared with good.pdf, the file before the damage, so an image lost in the repair would show.
  EXPECT_EQ(ImageList(scratch / "repaired.pdf"), ImageList(scratch / "good.pdf"));
}

// Writes over an existing file, then tries a target that cannot be replaced, to check the mode,
// the returned size and that a failed write leaves the folder as it was.
TEST(RealDocuments, TheOutputKeepsTheModeAndReplacesTheTargetOnlyWhenComplete) {
  e2e::ScratchFolder scratch;
  MakeJpegPage(scratch / "page.jpg", PixelFormat::Grey8, 80, 1, 1);
  Tool({"/usr/bin/img2pdf", scratch / "page.jpg", "-o", scratch / "in.pdf"});
  e2e::WriteFile(scratch / "out.pdf", "an older output");
  // 0640 differs from the 0644 that a new file gets under the common umask of 022, so a mode that
  // was not carried over would show.
  ASSERT_EQ(chmod((scratch / "out.pdf").c_str(), 0640), 0);
  pdf::PdfDocument document(scratch / "in.pdf");
  const std::uint64_t bytes = document.write(scratch / "out.pdf");
  struct stat info {};
  ASSERT_EQ(stat((scratch / "out.pdf").c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(bytes, static_cast<std::uint64_t>(info.st_size));
  EXPECT_EQ(ImageList(scratch / "out.pdf"), ImageList(scratch / "in.pdf"));
  // A folder in the way: nothing is written, nothing is left behind.
  EXPECT_THROW(document.write(scratch.path()), pdf::PdfError);
  // The list is exact, so a temporary file left under any name would make it fail.
  EXPECT_EQ(e2e::FolderEntries(scratch.path()),
            (std::vector<std::string>{"in.pdf", "out.pdf", "page.jpg"}));
}

}  // namespace
}  // namespace pdftest
}  // namespace nuv
