// The preview server's requests over real HTTP, in this process: what the
// page gets for good and bad uploads, unknown pages and bad parameters.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "PageCodec.h"
#include "PageViews.h"
#include "PreviewServer.h"
#include "Whitening.h"

namespace nuv {
namespace preview {
namespace {

constexpr std::uint64_t kUploadLimit = 4000;

imageio::Page GreyRamp(std::uint32_t width, std::uint32_t height) {
  imageio::Page page = imageio::MakePage(width, height, imageio::PixelFormat::Grey8, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) page.row(y)[x] = static_cast<std::uint8_t>(x + y);
  }
  return page;
}

// Paper lit from the left, from 235 down to 145 on the right, with a line of
// text and a dark box (a photo) on it.
imageio::Page ShadedPage() {
  constexpr std::uint32_t kWidth = 256;
  constexpr std::uint32_t kHeight = 128;
  imageio::Page page = imageio::MakePage(kWidth, kHeight, imageio::PixelFormat::Grey8, 0);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const bool text = y >= 30 && y < 34 && x >= 20 && x < 236;
      const bool photo = y >= 70 && y < 118 && x >= 100 && x < 148;
      page.row(y)[x] = text || photo ? 40 : static_cast<std::uint8_t>(235 - x * 90 / kWidth);
    }
  }
  return page;
}

// A whole number from a JSON answer, -1000 when it is missing.
int JsonNumber(const std::string& json, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(json, match, std::regex("\"" + name + "\":(-?[0-9]+)"))) return -1000;
  return std::stoi(match[1].str());
}

class ServerRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceSettings settings;
    settings.uploadLimit = kUploadLimit;
    settings.pixelLimit = imageio::kDefaultPixelLimit;
    settings.files = {"/nonexistent folder/scan.png"};
    settings.storeCapacity = 2;
    m_server = std::make_unique<PreviewServer>(settings);
    std::string error;
    m_port = m_server->bind("127.0.0.1", 0, error);
    ASSERT_GT(m_port, 0) << error;
    const int port = m_port;
    m_serving = std::thread([this] { m_server->serve(); });
    m_client = std::make_unique<httplib::Client>("127.0.0.1", port);
  }

  void TearDown() override {
    m_server->stop();
    if (m_serving.joinable()) m_serving.join();
  }

  httplib::Result Upload(const std::string& name, const std::string& bytes) {
    return m_client->Post(("/api/pages?name=" + name).c_str(), bytes, "application/octet-stream");
  }

  // The id of a freshly opened page; its description in `answer`.
  std::string Open(const imageio::Page& page, std::string* answer = nullptr) {
    const auto result = Upload("page.png", EncodePage(page, imageio::FileFormat::Png));
    EXPECT_TRUE(result && result->status == 200);
    std::smatch match;
    const std::string& body = result ? result->body : std::string();
    if (answer != nullptr) *answer = body;
    return std::regex_search(body, match, std::regex("\"id\":\"([0-9]+)\"")) ? match[1].str()
                                                                             : std::string();
  }

  imageio::Page FetchPng(const std::string& path) {
    const auto result = m_client->Get(path.c_str());
    if (!result || result->status != 200) {
      ADD_FAILURE() << path << ": " << (result ? result->body : "no answer");
      return {};
    }
    EXPECT_EQ(result->get_header_value("Content-Type"), "image/png");
    return DecodeBytes(result->body, path, 0, imageio::kDefaultPixelLimit).page;
  }

  int m_port = 0;
  std::unique_ptr<PreviewServer> m_server;
  std::thread m_serving;
  std::unique_ptr<httplib::Client> m_client;
};

TEST_F(ServerRequests, AnUploadedPageIsDescribedWithItsProposal) {
  imageio::Page page = imageio::MakePage(64, 64, imageio::PixelFormat::Grey8, 0);
  std::fill(page.pixels.begin(), page.pixels.end(), 220);
  const auto result = Upload("uniform.png", EncodePage(page, imageio::FileFormat::Png));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200) << result->body;
  EXPECT_NE(result->body.find("\"name\":\"uniform.png\""), std::string::npos);
  EXPECT_NE(result->body.find("\"proposed\":33"), std::string::npos);
  EXPECT_NE(result->body.find("\"histogram\":[0,"), std::string::npos);
  EXPECT_NE(result->body.find(",4096,"), std::string::npos);  // every pixel at 220
}

TEST_F(ServerRequests, TheAfterViewIsTheWhitenedPage) {
  imageio::Page page = imageio::MakePage(4, 1, imageio::PixelFormat::Grey8, 0);
  page.pixels = {0, 150, 200, 250};
  const std::string id = Open(page);
  EXPECT_EQ(FetchPng("/api/pages/" + id + "/before.png").pixels, page.pixels);
  EXPECT_EQ(FetchPng("/api/pages/" + id + "/after.png?strength=10").pixels,
            (std::vector<std::uint8_t>{0, 150, 205, 255}));
  const auto download = m_client->Get(("/api/pages/" + id + "/download?strength=10").c_str());
  ASSERT_TRUE(download);
  EXPECT_EQ(download->get_header_value("Content-Disposition"),
            "attachment; filename=\"page-whitened.png\"; filename*=UTF-8''page-whitened.png");
  EXPECT_EQ(DecodeBytes(download->body, "download", 0, 100).page.pixels,
            (std::vector<std::uint8_t>{0, 150, 205, 255}));
}

// In shade the global curve leaves the paper grey at the strength the paper
// map proposes; the local mode whitens it all and keeps the text and the
// photo dark.  Auto chooses local for such a page; no mode is the global
// curve, as before there was a choice.
TEST_F(ServerRequests, TheLocalModeWhitensPaperInShadeThatTheGlobalCurveLeaves) {
  std::string answer;
  const std::string id = Open(ShadedPage(), &answer);
  EXPECT_NE(answer.find("\"suggestsLocal\":true"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"paperMap\":true"), std::string::npos) << answer;
  const int strength = JsonNumber(answer, "localProposed");
  ASSERT_GT(strength, 0) << answer;
  const std::string after =
      "/api/pages/" + id + "/after.png?strength=" + std::to_string(strength) + "&mode=";
  const imageio::Page local = FetchPng(after + "local");
  const imageio::Page global = FetchPng(after + "global");
  ASSERT_EQ(local.width, 256U);
  for (std::uint32_t x = 0; x < local.width; x += 8) {
    EXPECT_GE(local.row(10)[x], 250) << "paper at x = " << x;
  }
  EXPECT_LT(global.row(10)[250], 200);  // the shaded side
  EXPECT_LT(local.row(31)[128], 100);   // text
  EXPECT_LT(local.row(90)[120], 100);   // photo
  EXPECT_EQ(FetchPng(after + "auto").pixels, local.pixels);
  EXPECT_EQ(FetchPng("/api/pages/" + id + "/after.png?strength=" + std::to_string(strength)).pixels,
            global.pixels);
}

// The local mode works on whole rows with the whole page's map; a 1:1 square
// is the same pixels as that part of the downloaded page, at the edges too.
TEST_F(ServerRequests, LocalCropsAreCutFromTheLocallyWhitenedPage) {
  const std::string id = Open(ShadedPage());
  const std::string whitening = "&strength=40&mode=local";
  const auto download = m_client->Get(("/api/pages/" + id + "/download?" + whitening).c_str());
  ASSERT_TRUE(download && download->status == 200);
  const imageio::Page page = DecodeBytes(download->body, "download", 0, 1000000).page;
  for (const auto& [x, y] : {std::pair<int, int>{128, 64}, {0, 0}, {255, 127}, {200, 10}}) {
    const imageio::Page crop = FetchPng("/api/pages/" + id + "/crop.png?x=" + std::to_string(x) +
                                        "&y=" + std::to_string(y) + "&size=32" + whitening);
    const Square square =
        SquareAround(page, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 32);
    EXPECT_EQ(crop.pixels, Cut(page, square, 0).pixels) << x << "," << y;
  }
}

// The map is drawn over the view: paper in its tone, brighter where the page
// is lit, and the photo's blocks, filled in from the paper around, tinted.
TEST_F(ServerRequests, ThePaperMapIsDrawnOverTheView) {
  const std::string id = Open(ShadedPage());
  const imageio::Page map = FetchPng("/api/pages/" + id + "/paper-map.png");
  ASSERT_EQ(map.width, 256U);
  ASSERT_EQ(map.height, 128U);
  ASSERT_EQ(map.format, imageio::PixelFormat::Rgb24);
  const auto rgb = [&map](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = map.row(y) + 3 * x;
    return std::vector<int>{p[0], p[1], p[2]};
  };
  const std::vector<int> lit = rgb(8, 8);
  const std::vector<int> shade = rgb(248, 8);
  EXPECT_EQ(lit[0], lit[2]);  // paper is grey
  EXPECT_GT(lit[0], shade[0] + 40);
  const std::vector<int> photo = rgb(124, 94);
  EXPECT_GT(photo[0], photo[2] + 40) << "the photo's blocks are not told apart";

  imageio::Page dark = imageio::MakePage(256, 128, imageio::PixelFormat::Grey8, 0);
  std::fill(dark.pixels.begin(), dark.pixels.end(), 40);
  const auto none = m_client->Get(("/api/pages/" + Open(dark) + "/paper-map.png").c_str());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);
  EXPECT_NE(none->body.find("too little paper to map"), std::string::npos);
}

// A page stored on its side (a phone photo held upright) is shown upright,
// in the view and at 1:1, while the download whitens the stored rows and
// keeps the orientation for viewers, as bkgremoval does.
TEST_F(ServerRequests, APageStoredOnItsSideIsShownUprightAndDownloadedAsStored) {
  imageio::Page stored = GreyRamp(6, 4);
  stored.metadata.orientation = imageio::Orientation::RightTop;
  const imageio::Page upright = imageio::UprightPage(stored);
  ASSERT_EQ(upright.width, 4U);
  const auto opened = Upload("phone.tif", EncodePage(stored, imageio::FileFormat::Tiff));
  ASSERT_TRUE(opened && opened->status == 200) << (opened ? opened->body : "no answer");
  EXPECT_NE(opened->body.find("\"width\":4,\"height\":6"), std::string::npos) << opened->body;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(opened->body, match, std::regex("\"id\":\"([0-9]+)\"")));
  const std::string page = "/api/pages/" + match[1].str();

  EXPECT_EQ(FetchPng(page + "/before.png").pixels, upright.pixels);
  EXPECT_EQ(FetchPng(page + "/crop.png?x=0&y=5&size=2").pixels,
            CropAround(upright, 0, 5, 2).pixels);
  const auto download = m_client->Get((page + "/download?strength=10").c_str());
  ASSERT_TRUE(download && download->status == 200);
  const imageio::Page result = DecodeBytes(download->body, "download", 0, 1000).page;
  EXPECT_EQ(result.metadata.orientation, imageio::Orientation::RightTop);
  EXPECT_EQ(result.pixels, WhitenedCopy(stored, 10).pixels);
}

TEST_F(ServerRequests, CropsAreFullResolutionSquaresKeptInsideThePage) {
  const imageio::Page page = GreyRamp(40, 30);
  const std::string id = Open(page);
  const struct {
    int x, y, size;
    std::uint32_t left, top, side;
  } cases[] = {
      {20, 15, 10, 15, 10, 10},  // centred
      {0, 29, 8, 0, 22, 8},      // bottom-left corner
      {39, 0, 64, 0, 0, 30},     // larger than the page: its shorter side
  };
  for (const auto& c : cases) {
    const imageio::Page crop =
        FetchPng("/api/pages/" + id + "/crop.png?x=" + std::to_string(c.x) +
                 "&y=" + std::to_string(c.y) + "&size=" + std::to_string(c.size));
    ASSERT_EQ(crop.height, c.side) << c.x << "," << c.y;
    ASSERT_EQ(crop.width, std::min<std::uint32_t>(static_cast<std::uint32_t>(c.size), 40));
    EXPECT_EQ(crop.row(0)[0], page.row(c.top)[c.left]) << c.x << "," << c.y;
  }
}

TEST_F(ServerRequests, RefusalsCarryAMessageForThePage) {
  const std::string id = Open(GreyRamp(8, 8));
  constexpr const char* kBytes = "application/octet-stream";
  const struct {
    const char* method;
    std::string path;
    std::string body;
    const char* type;
    int status;
    const char* message;
  } cases[] = {
      {"POST", "/api/pages?name=big.png", std::string(kUploadLimit + 1, 'x'), kBytes, 413,
       "larger than the upload limit of 0.004 MB"},
      // A form is the wrong way to send a file, whatever its size.
      {"POST", "/api/pages?name=form.png", std::string(9000, 'x'),
       "application/x-www-form-urlencoded", 415,
       "came as a form (Content-Type: application/x-www-form-urlencoded)"},
      {"POST", "/api/pages?name=form.png", "--b\r\n\r\nx\r\n--b--\r\n",
       "Multipart/Form-Data; boundary=b", 415,
       "came as a form (Content-Type: multipart/form-data)"},
      {"POST", "/api/pages?name=notes.txt", "just text", kBytes, 422,
       "notes.txt: not an image file"},
      {"POST", "/api/pages?name=empty.png", "", kBytes, 422, "empty.png: the file is empty"},
      {"POST", "/api/files/0", "", kBytes, 422, "/nonexistent folder/scan.png"},
      {"POST", "/api/files/1", "", kBytes, 404, "no such file"},
      {"GET", "/api/pages/" + id + "/after.png?strength=101", "", "", 400, "strength must be"},
      {"GET", "/api/pages/" + id + "/after.png", "", "", 400, "strength must be"},
      {"GET", "/api/pages/" + id + "/download?strength=1.5", "", "", 400, "strength must be"},
      {"GET", "/api/pages/" + id + "/after.png?strength=5&mode=nearby", "", "", 400,
       "mode must be global, local or auto"},
      {"GET", "/api/pages/" + id + "/crop.png?x=8&y=0&size=4", "", "", 400, "x must be"},
      {"GET", "/api/pages/999/before.png", "", "", 404, "no longer held"},
      {"GET", "/etc/passwd", "", "", 404, "Nothing is served"},
  };
  for (const auto& c : cases) {
    const auto result = std::string(c.method) == "POST"
                            ? m_client->Post(c.path.c_str(), c.body, c.type)
                            : m_client->Get(c.path.c_str());
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(result->status, c.status) << c.path;
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8")
        << c.path;
    EXPECT_NE(result->body.find(c.message), std::string::npos) << c.path << ": " << result->body;
  }
  EXPECT_EQ(m_client->Get("/api/info")->status, 200);  // still serving
}

TEST_F(ServerRequests, OnlyTheLastOpenedPagesAreKept) {
  const std::string first = Open(GreyRamp(4, 4));
  Open(GreyRamp(4, 4));
  Open(GreyRamp(4, 4));
  EXPECT_EQ(m_client->Get(("/api/pages/" + first + "/before.png").c_str())->status, 404);
}

TEST_F(ServerRequests, APortInUseIsRefusedNotShared) {
  PreviewServer second(ServiceSettings{});
  std::string error;
  EXPECT_EQ(second.bind("127.0.0.1", m_port, error), -1);
  EXPECT_NE(error.find("cannot listen on http://127.0.0.1:" + std::to_string(m_port)),
            std::string::npos)
      << error;
}

TEST_F(ServerRequests, ServesThePageFromTheProgramItself) {
  for (const char* path : {"/", "/app.js", "/style.css"}) {
    const auto result = m_client->Get(path);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 200) << path;
    EXPECT_FALSE(result->body.empty()) << path;
  }
  EXPECT_NE(m_client->Get("/")->body.find("<script src=\"/app.js\""), std::string::npos);
}

// A rebound foreign name reaches the loopback server with its own Host
// header; the page and its data must not be handed out under it.
TEST_F(ServerRequests, RequestsAddressedToAnotherNameAreRefused) {
  const auto foreign = m_client->Get("/api/info", {{"Host", "rebound.example:8080"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  const auto page = m_client->Get("/", {{"Host", "rebound.example"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
  const auto own = m_client->Get("/api/info", {{"Host", "localhost:" + std::to_string(m_port)}});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200);
}

// Ctrl-C can come at any moment after the address is printed, also before
// the accept loop runs; the stop must not be lost then.
TEST(PreviewServerStop, IsNotLostWhenItComesBeforeOrAsServingStarts) {
  constexpr auto kPatience = std::chrono::seconds(10);
  for (int attempt = 0; attempt < 40; ++attempt) {
    PreviewServer server(ServiceSettings{});
    std::string error;
    ASSERT_GT(server.bind("127.0.0.1", 0, error), 0) << error;
    const bool stopFirst = attempt % 2 == 0;
    if (stopFirst) server.stop();
    auto serving = std::async(std::launch::async, [&server] { return server.serve(); });
    if (!stopFirst) server.stop();
    const bool returned = serving.wait_for(kPatience) == std::future_status::ready;
    if (!returned) server.stop();  // let the thread end, so the failure is reported
    ASSERT_TRUE(returned) << "attempt " << attempt << (stopFirst ? ", stop before serve" : "");
    EXPECT_TRUE(serving.get());
  }
}

}  // namespace
}  // namespace preview
}  // namespace nuv
