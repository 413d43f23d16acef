// PDFs in the preview, over real HTTP: a page stands for its largest image
// that can be whitened, a page without one is refused with what it holds,
// and the download is the whole document with each image whitened as the
// command would whiten it, at one strength or at each image's own.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <string>
#include <thread>

#include "PageCodec.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PreviewServer.h"
#include "ScratchFolder.h"
#include "TestSupport.h"
#include "Whitening.h"

namespace nuv {
namespace preview {
namespace {

// Drives a real PreviewServer over loopback with a small PDF built for each test, and compares
// what comes back with the whitening functions called directly. The fixture writes the PDF, serves
// it on a thread of its own and keeps its bytes both for uploads and as the reference. Opening a
// page yields an id, which the download requests then use. Dimensions writes the dictionary
// entries shared by the 8-bit images; it ends in a space so that the colour space can be appended.
std::string Dimensions(std::uint32_t width, std::uint32_t height) {
  return "/Width " + std::to_string(width) + " /Height " + std::to_string(height) +
         " /BitsPerComponent 8 /Filter /FlateDecode ";
}

// Page 1: a grey image of 64 x 48 and a smaller RGB one; page 2: a 1-bit
// image only; page 3: the RGB image again, and an RGB one of its own.
std::string ThreePagePdf(const nuv_test::ScratchFolder& folder) {
  // The order matters, since the pages refer to these images by index. The 1-bit image is stored
  // without a filter: 16 pixels fill 2 bytes, and 8 rows make the 16 bytes given.
  const std::vector<pdftest::ImageToMake> images = {
      {Dimensions(64, 48) + "/ColorSpace /DeviceGray",
       pdftest::Deflated(pdftest::PaperSamples(64, 48, 1))},
      {Dimensions(32, 24) + "/ColorSpace /DeviceRGB",
       pdftest::Deflated(pdftest::PaperSamples(32, 24, 3))},
      {"/Width 16 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1", std::string(16, '\x0f')},
      {Dimensions(40, 20) + "/ColorSpace /DeviceRGB",
       pdftest::Deflated(pdftest::PaperSamples(40, 20, 3))},
  };
  const std::string path = folder / "scan.pdf";
  // Image 1 is placed on pages 1 and 3 but exists once in the list, so the document holds four
  // images, three of which can be whitened.
  pdftest::BuildPdf(
      path, images,
      {pdftest::PageToMake({0, 1}), pdftest::PageToMake({2}), pdftest::PageToMake({1, 3})});
  return e2e::ReadFile(path);
}

class PdfRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // The PDF has to be on disk before the server is told of it as a command-line file.
    m_pdf = ThreePagePdf(m_folder);
    ServiceSettings settings;
    settings.uploadLimit = 10'000'000;
    settings.pixelLimit = imageio::kDefaultPixelLimit;
    settings.files = {m_folder / "scan.pdf"};
    m_server = std::make_unique<PreviewServer>(settings);
    std::string error;
    // Port 0 lets the system pick a free one, and bind returns it. Binding comes before the thread
    // starts, so the client can connect even if serve is not yet running.
    const int port = m_server->bind("127.0.0.1", 0, error);
    ASSERT_GT(port, 0) << error;
    m_serving = std::thread([this] { m_server->serve(); });
    m_client = std::make_unique<httplib::Client>("127.0.0.1", port);
  }

  void TearDown() override {
    // The server must be stopped before the join, or serve would not return. The thread is not
    // joinable when SetUp gave up after a failed bind, because TearDown runs even then.
    m_server->stop();
    if (m_serving.joinable()) m_serving.join();
  }

  // Sends the whole PDF each time; the page number in the query counts from 1.
  httplib::Result UploadPage(int page) {
    return m_client->Post(("/api/pages?name=scan.pdf&page=" + std::to_string(page)).c_str(), m_pdf,
                          "application/octet-stream");
  }

  // Takes the digits of the id out of the JSON answer, or returns an empty string when there are
  // none.
  static std::string IdOf(const std::string& answer) {
    std::smatch match;
    return std::regex_search(answer, match, std::regex("\"id\":\"([0-9]+)\"")) ? match[1].str()
                                                                               : std::string();
  }

  // The images of a downloaded document, decoded.
  std::vector<imageio::Page> DownloadedImages(const std::string& query) {
    const auto result = m_client->Get(query.c_str());
    std::vector<imageio::Page> pages;
    // A failed download is recorded here and gives an empty list, so the callers must check the
    // size before they index the images.
    if (!result || result->status != 200) {
      ADD_FAILURE() << query << ": " << (result ? result->body : "no answer");
      return pages;
    }
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/pdf");
    pdf::PdfDocument document(result->body, "download");
    for (std::size_t i = 0; i < document.images().size(); ++i) {
      // The index passed to readImage counts all images of the document, while the list returned
      // has only the whitenable ones.
      if (document.images()[i].whitenable) pages.push_back(document.readImage(static_cast<int>(i)));
    }
    return pages;
  }

  // The whitenable images of the uploaded document, in the same order.
  std::vector<imageio::Page> OriginalImages() {
    // Applies the same filter to the same order as DownloadedImages, so that equal positions in
    // the two lists mean the same image.
    pdf::PdfDocument document(m_pdf, "original");
    std::vector<imageio::Page> pages;
    for (std::size_t i = 0; i < document.images().size(); ++i) {
      if (document.images()[i].whitenable) pages.push_back(document.readImage(static_cast<int>(i)));
    }
    return pages;
  }

  // Declared first and therefore destroyed last, so the folder outlives the server that was given
  // a file in it.
  nuv_test::ScratchFolder m_folder;
  std::string m_pdf;
  std::unique_ptr<PreviewServer> m_server;
  std::thread m_serving;
  std::unique_ptr<httplib::Client> m_client;
};

TEST_F(PdfRequests, APageIsItsLargestImageAndAPageWithoutOneSaysWhatItHolds) {
  const auto first = UploadPage(1);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body;
  for (const char* field : {"\"format\":\"pdf\"", "\"width\":64", "\"height\":48", "\"pages\":3",
                            "-o scan-whitened.pdf scan.pdf"}) {
    EXPECT_NE(first->body.find(field), std::string::npos) << field << " in " << first->body;
  }
  const auto second = UploadPage(2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 422);
  EXPECT_NE(second->body.find("scan.pdf: page 2: no image that can be whitened (1-bit)"),
            std::string::npos)
      << second->body;
  const auto fourth = UploadPage(4);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->status, 422);
  EXPECT_NE(fourth->body.find("has no page 4 (it has 3)"), std::string::npos) << fourth->body;
  // Named on the command line, the same file opens by index.
  const auto file = m_client->Post("/api/files/0?page=3", "", "application/octet-stream");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200) << file->body;
  EXPECT_NE(file->body.find("\"width\":40"), std::string::npos) << file->body;
}

TEST_F(PdfRequests, TheDownloadIsTheDocumentWithEveryImageWhitenedAsTheCommandWould) {
  const auto opened = UploadPage(1);
  ASSERT_TRUE(opened && opened->status == 200);
  const std::string id = IdOf(opened->body);
  const std::vector<imageio::Page> originals = OriginalImages();
  // The 1-bit image is left out, and the shared RGB image counts once.
  ASSERT_EQ(originals.size(), 3U);

  // The id came from opening page 1, yet the download must contain the images of the other pages
  // too.
  const std::vector<imageio::Page> fixed =
      DownloadedImages("/api/pages/" + id + "/download?strength=60&mode=global");
  const std::vector<imageio::Page> automatic =
      DownloadedImages("/api/pages/" + id + "/download?strength=auto&mode=global");
  ASSERT_EQ(fixed.size(), originals.size());
  ASSERT_EQ(automatic.size(), originals.size());
  for (std::size_t i = 0; i < originals.size(); ++i) {
    EXPECT_EQ(fixed[i].pixels, WhitenedCopy(originals[i], 60).pixels) << "image " << i;
    // With strength=auto each image gets the strength proposed for it alone, not the one that
    // suits the opened page.
    const int proposed = ProposedStrength(originals[i]);
    EXPECT_EQ(automatic[i].pixels, WhitenedCopy(originals[i], proposed).pixels)
        << "image " << i << " at its own " << proposed;
  }
  // The file name offered is the upload's name with -whitened put before the extension: scan.pdf
  // becomes scan-whitened.pdf.
  const auto named = m_client->Get(("/api/pages/" + id + "/download?strength=60").c_str());
  ASSERT_TRUE(named);
  EXPECT_NE(named->get_header_value("Content-Disposition").find("filename=\"scan-whitened.pdf\""),
            std::string::npos);
}

}  // namespace
}  // namespace preview
}  // namespace nuv
