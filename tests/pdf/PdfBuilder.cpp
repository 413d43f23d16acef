/*
 * Writes small PDF files for the tests from descriptions of images and pages, and makes the sample
 * data that go into them. Image data are stored just as they are handed over, under whatever
 * dictionary the caller wrote, so a test can produce a correct image or one that contradicts
 * itself. Callers therefore encode the samples first, with Deflated or RunLengthEncoded, and name
 * the matching filter in the dictionary. BuildPdf makes the image objects once and lets pages
 * refer to them by index, which is how pages come to share an image. AddTextLayer works on a
 * finished file instead.
 */
#include "PdfBuilder.h"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_RunLength.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>

namespace nuv {
namespace pdftest {
namespace {

// Call it only after finish() on the pipeline, since Pl_Buffer gives out its data no earlier. The
// buffer returned belongs to the caller, hence the unique_ptr.
std::string Drained(Pl_Buffer& sink) {
  std::unique_ptr<Buffer> buffer(sink.getBuffer());
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// The entries are copied one by one into the dictionary the stream already has. Nothing is encoded
// or checked against the data: a /Filter here only describes what the caller has already done.
QPDFObjectHandle Stream(QPDF& pdf, const std::string& dictionary, const std::string& data) {
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, data);
  QPDFObjectHandle entries = QPDFObjectHandle::parse("<< " + dictionary + " >>");
  for (const std::string& key : entries.getKeys()) {
    stream.getDict().replaceKey(key, entries.getKey(key));
  }
  return stream;
}

QPDFObjectHandle Image(QPDF& pdf, const ImageToMake& wanted) {
  QPDFObjectHandle image =
      Stream(pdf, "/Type /XObject /Subtype /Image " + wanted.dictionary, wanted.data);
  if (!wanted.extraKey.empty()) {
    QPDFObjectHandle extra = Stream(pdf, wanted.extraDictionary, wanted.extraData);
    if (wanted.extraInArray) {
      // A colour space with a profile is an array of the name and the stream, so the extra stream
      // is appended to the name instead of standing alone.
      QPDFObjectHandle array = QPDFObjectHandle::parse("[/ICCBased]");
      array.appendItem(extra);
      image.getDict().replaceKey(wanted.extraKey, array);
    } else {
      image.getDict().replaceKey(wanted.extraKey, extra);
    }
  }
  return image;
}

// Draws each image over the whole page, one on top of the other.
std::string DrawingOps(std::size_t count) {
  // An image fills the unit square, and the matrix stretches it to 612 x 792, the page's
  // /MediaBox. Without q and Q around each one the matrices would multiply, and the second image
  // would be scaled twice.
  std::string ops;
  for (std::size_t i = 0; i < count; ++i) {
    ops += "q 612 0 0 792 0 0 cm /Im" + std::to_string(i) + " Do Q\n";
  }
  return ops;
}

}  // namespace

void BuildPdf(const std::string& path, const std::vector<ImageToMake>& images,
              const std::vector<PageToMake>& pages) {
  QPDF pdf;
  pdf.emptyPDF();
  // Made once and in order, so the position here is the number that PageToMake uses. Two pages
  // naming the same number share one object.
  std::vector<QPDFObjectHandle> imageObjects;
  for (const ImageToMake& wanted : images) imageObjects.push_back(Image(pdf, wanted));
  QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));

  QPDFPageDocumentHelper document(pdf);
  for (const PageToMake& wanted : pages) {
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    for (std::size_t i = 0; i < wanted.images.size(); ++i) {
      // Names count within the page: images {0, 3} become /Im0 and /Im1. The numbers must be valid
      // positions in `images`.
      xobjects.replaceKey("/Im" + std::to_string(i),
                          imageObjects[static_cast<std::size_t>(wanted.images[i])]);
    }
    std::string ops;
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    // The same drawing operators go into a form that carries its own /XObject resources, and the
    // page's contents shrink to drawing /Fm0.
    if (wanted.throughForm) {
      QPDFObjectHandle form = Stream(pdf, "/Type /XObject /Subtype /Form /BBox [0 0 612 792]",
                                     DrawingOps(wanted.images.size()));
      QPDFObjectHandle formResources = QPDFObjectHandle::newDictionary();
      formResources.replaceKey("/XObject", xobjects);
      form.getDict().replaceKey("/Resources", formResources);
      QPDFObjectHandle pageXObjects = QPDFObjectHandle::newDictionary();
      pageXObjects.replaceKey("/Fm0", form);
      resources.replaceKey("/XObject", pageXObjects);
      ops = "q /Fm0 Do Q\n";
    } else {
      resources.replaceKey("/XObject", xobjects);
      ops = DrawingOps(wanted.images.size());
    }
    if (!wanted.text.empty()) {
      QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
      fonts.replaceKey("/F1", font);
      resources.replaceKey("/Font", fonts);
      // Text mode 3 draws nothing visible, as in the text layer of a scan. The text goes into a
      // PDF string as it is, so it must not contain backslashes or unbalanced parentheses.
      ops += "BT 3 Tr /F1 24 Tf 72 700 Td (" + wanted.text + ") Tj ET\n";
    }
    QPDFObjectHandle page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, ops));
    document.addPage(QPDFPageObjectHelper(page), false);
  }
  QPDFWriter writer(pdf, path.c_str());
  // A fixed /ID in place of one that changes from run to run, so that equal input gives equal
  // files.
  writer.setStaticID(true);
  writer.write();
}

// The output has to be another file than the input, because qpdf still reads objects from the
// input while the writer is at work.
void AddTextLayer(const std::string& input, const std::string& output,
                  const std::vector<std::string>& texts) {
  QPDF pdf;
  pdf.processFile(input.c_str());
  QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
  // Texts go to pages in order; pages beyond the last text stay as they are, and texts beyond the
  // last page are dropped.
  for (std::size_t i = 0; i < pages.size() && i < texts.size(); ++i) {
    // The true asks for a copy where the resources are shared or inherited, so that the font is
    // added to this page alone.
    QPDFObjectHandle resources = pages[i].getAttribute("/Resources", true);
    if (!resources.hasKey("/Font"))
      resources.replaceKey("/Font", QPDFObjectHandle::newDictionary());
    resources.getKey("/Font").replaceKey("/FOcr", font);
    pages[i].addPageContents(QPDFObjectHandle::newStream(
                                 &pdf, "BT 3 Tr /FOcr 12 Tf 20 20 Td (" + texts[i] + ") Tj ET\n"),
                             false);
  }
  QPDFWriter writer(pdf, output.c_str());
  writer.setStaticID(true);
  writer.write();
}

std::string Deflated(const std::string& samples) {
  Pl_Buffer sink("deflated");
  Pl_Flate deflate("deflate", &sink, Pl_Flate::a_deflate);
  deflate.write(reinterpret_cast<const unsigned char*>(samples.data()), samples.size());
  // finish() pushes out what the compressor still holds; without it the stream would be cut short.
  deflate.finish();
  return Drained(sink);
}

std::string RunLengthEncoded(const std::string& samples) {
  Pl_Buffer sink("run length");
  Pl_RunLength encode("run length", &sink, Pl_RunLength::a_encode);
  encode.write(reinterpret_cast<const unsigned char*>(samples.data()), samples.size());
  encode.finish();
  return Drained(sink);
}

// Samples run row by row with the components side by side and no padding. They depend on nothing
// but the arguments, so a test can call this again to get the pixels it expects.
std::string PaperSamples(std::uint32_t width, std::uint32_t height, int components) {
  std::string samples;
  samples.reserve(std::size_t{width} * height * static_cast<std::size_t>(components));
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Strokes cover 4 of every 20 rows and, in these, 9 of every 12 columns. They come out at 30
      // to 69 and the paper at 206 to 231, so the two never overlap: pixel (0, 0) is paper with
      // 214, 215, 216, and (3, 0) is stroke with 33 in each component.
      const bool stroke = (y / 4) % 5 == 0 && (x / 3) % 4 != 0;
      for (int c = 0; c < components; ++c) {
        const unsigned paper = 214 + (x * 7 + y * 3 + static_cast<unsigned>(c) * 5) % 18;
        samples.push_back(
            static_cast<char>(stroke ? 30 + (x + y) % 40 : paper - static_cast<unsigned>(c) * 4));
      }
    }
  }
  return samples;
}

}  // namespace pdftest
}  // namespace nuv
