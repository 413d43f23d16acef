/*
 * Serves the preview's HTTP API: it reads and checks request parameters, opens pages and answers
 * with JSON, PNG pictures or a finished download. Opening decodes an upload or a command-line
 * file, puts the resulting document into the service's store and returns its id, by which the page
 * routes find it again. Helpers report trouble by throwing a Refusal, which Guarded turns into a
 * JSON error, so handlers contain only the successful path. The handlers keep a reference to the
 * service, which must therefore outlive the server's use of them.
 */
#include <cctype>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "AnswerJson.h"
#include "AnswerText.h"
#include "PageCodec.h"
#include "PageViews.h"
#include "Routes.h"
#include "Whitening.h"

namespace nuv {
namespace preview {
namespace {

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kPng = "image/png";
constexpr std::uint32_t kLargestCrop = 1024;
constexpr std::size_t kLongestName = 255;

// A request that cannot be answered; status and message for the page.
struct Refusal {
  int status;
  std::string message;
  // Part of the request is still unread, so the connection cannot carry
  // another one.
  bool endsConnection = false;
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
using ReadingHandler =
    std::function<void(const httplib::Request&, httplib::Response&, const httplib::ContentReader&)>;

// The no-store header keeps browsers from answering a later request out of their cache.
void Answer(httplib::Response& response, int status, const std::string& json) {
  response.status = status;
  response.set_content(json, kJson);
  response.set_header("Cache-Control", "no-store");
}

// Every answer passes here, so that no exception reaches the server and
// every failure reaches the page as a message.
void AnsweringFailures(httplib::Response& response, const std::function<void()>& work) {
  // The order of the handlers matters: bad_alloc derives from std::exception and would be reported
  // as 500 behind it. Refusal does not derive from std::exception, so without its own handler it
  // would escape.
  try {
    work();
  } catch (const Refusal& refusal) {
    Answer(response, refusal.status, JsonError(refusal.message));
    if (refusal.endsConnection) response.set_header("Connection", "close");
  } catch (const imageio::ImageError& error) {
    Answer(response, 422, JsonError(error.what()));
  } catch (const std::bad_alloc&) {
    Answer(response, 507, JsonError("Not enough memory for this page."));
  } catch (const std::exception& error) {
    Answer(response, 500, JsonError(error.what()));
  }
}

// The returned function holds its own copy of the handler, so it stays valid for as long as the
// route is installed. The inner lambda may capture by reference because it runs before
// AnsweringFailures returns.
Handler Guarded(Handler handler) {
  return [handler](const httplib::Request& request, httplib::Response& response) {
    AnsweringFailures(response, [&] { handler(request, response); });
  };
}

// For handlers that read the body themselves. The compiler picks the overload by the lambda's
// parameter list, since std::function accepts only callables that fit its signature.
ReadingHandler Guarded(ReadingHandler handler) {
  return [handler](const httplib::Request& request, httplib::Response& response,
                   const httplib::ContentReader& reader) {
    AnsweringFailures(response, [&] { handler(request, response, reader); });
  };
}

// A whole number from text, within [lowest, highest].
std::optional<long> WholeNumber(const std::string& text, long lowest, long highest) {
  // The library returns an empty string for an absent parameter, so a missing number ends here
  // too.
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::size_t used = 0;
  long value = 0;
  try {
    value = std::stol(text, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // stol stops at the first character that is not part of the number, so "12abc" uses 2 of 5
  // characters and is refused. Leading blanks and a plus sign count as used, so "+7" passes as 7.
  if (used != text.size() || value < lowest || value > highest) return std::nullopt;
  return value;
}

// A missing parameter is refused like a malformed one; callers with an optional parameter ask
// has_param first.
long NumberParameter(const httplib::Request& request, const char* name, long lowest, long highest) {
  const auto value = WholeNumber(request.get_param_value(name), lowest, highest);
  if (!value) {
    throw Refusal{400, std::string("The parameter ") + name + " must be a whole number from " +
                           std::to_string(lowest) + " to " + std::to_string(highest) + "."};
  }
  return *value;
}

int StrengthParameter(const httplib::Request& request) {
  return static_cast<int>(NumberParameter(request, "strength", kLowestStrength, kHighestStrength));
}

// The optional "mode": global (as before there was a choice), local or auto.
Background BackgroundParameter(const httplib::Request& request) {
  if (!request.has_param("mode")) return Background::Global;
  const auto background = BackgroundNamed(request.get_param_value("mode"));
  if (!background) throw Refusal{400, "The parameter mode must be global, local or auto."};
  return *background;
}

// 0-based page index from the optional 1-based "page".
int PageParameter(const httplib::Request& request) {
  if (!request.has_param("page")) return 0;
  // "page=3" gives index 2. The upper limit keeps the value within int; whether the file has that
  // many pages is not checked here.
  return static_cast<int>(NumberParameter(request, "page", 1, 1'000'000)) - 1;
}

std::shared_ptr<const PreviewDocument> FindDocument(PreviewService& service,
                                                    const httplib::Request& request) {
  // The route's pattern has put the id into matches[1]. The returned shared pointer keeps the
  // document alive for the caller even if the store drops it in the meantime.
  auto document = service.store.find(request.matches[1]);
  if (!document) {
    throw Refusal{404, "This page is no longer held by the server (it keeps the " +
                           std::to_string(service.settings.storeCapacity) +
                           " pages opened last); open it again."};
  }
  return document;
}

// An upload's own name, without any folder part, for messages and the
// download.
std::string UploadName(const httplib::Request& request) {
  std::string name = request.get_param_value("name");
  // Both separators count, so "C:\scans\a.png" and "scans/a.png" each become "a.png". The length
  // limit below counts bytes, and a name that ends in a separator is left empty and becomes
  // "upload".
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.size() > kLongestName) name.resize(kLongestName);
  return name.empty() ? std::string("upload") : name;
}

void AnswerDocument(PreviewService& service, httplib::Response& response, DecodedPage decoded,
                    int pageIndex, const std::string& source) {
  // The document is complete and const before the store gets it, so other requests cannot see it
  // half built. The local pointer still holds it for the answer, whatever the store does after
  // add.
  auto document =
      std::make_shared<const PreviewDocument>(MakeDocument(std::move(decoded), pageIndex, source));
  const std::string id = service.store.add(document);
  Answer(response, 200, DocumentJson(id, *document));
}

// Shared by ReadUpload and the error handler, so that an upload over the limit gets the same words
// whichever of them refuses it.
std::string UploadLimitText(std::uint64_t limit) {
  return "The file is larger than the upload limit of " + MegabytesText(limit) +
         " (see --upload-limit).";
}

// "multipart/form-data" from "Multipart/Form-Data; boundary=...".
std::string MediaType(const std::string& contentType) {
  std::string type = contentType.substr(0, contentType.find(';'));
  // A text of blanks only is erased whole here, as the search returns npos; the next line then
  // erases from npos + 1, which is 0, and leaves it empty.
  type.erase(0, type.find_first_not_of(" \t"));
  type.erase(type.find_last_not_of(" \t") + 1);
  // tolower is undefined for negative values other than EOF, hence the detour through unsigned
  // char.
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type;
}

// The declared length of the body, or nothing when there is none or it is
// not a plain number (the library then refuses the request itself).
std::optional<std::uint64_t> DeclaredLength(const httplib::Request& request) {
  if (!request.has_header("Content-Length")) return std::nullopt;
  const std::string text = request.get_header_value("Content-Length");
  // 19 digits always fit: the largest such number is just below 10^19, while 64 bits reach about
  // 1.8 * 10^19. stoull therefore cannot throw.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoull(text);
}

// The upload's bytes, counted while they arrive in whatever transfer
// encoding, so that no more than the limit is ever held.
std::string ReadUpload(const PreviewService& service, const httplib::Request& request,
                       const httplib::ContentReader& reader) {
  const std::uint64_t limit = service.settings.uploadLimit;
  const std::string type = MediaType(request.get_header_value("Content-Type"));
  // A form's body wraps or encodes the file's bytes, so the decoder would not get the file itself.
  // The body is still unread at this point, which is why this Refusal ends the connection.
  if (type == "application/x-www-form-urlencoded" || type == "multipart/form-data") {
    throw Refusal{415,
                  "The file came as a form (Content-Type: " + type +
                      "); send the file's own bytes as the request's body, with Content-Type: "
                      "application/octet-stream (curl: --data-binary @FILE -H 'Content-Type: "
                      "application/octet-stream').",
                  true};
  }
  const auto declared = DeclaredLength(request);
  // Refuses before a single byte is read. This is only a shortcut: a chunked upload declares no
  // length, so the count below is what enforces the limit.
  if (declared && *declared > limit) throw Refusal{413, UploadLimitText(limit), true};
  std::string body;
  bool overLimit = false;
  const bool whole = reader([&](const char* data, std::size_t size) {
    // body never grows beyond the limit, so the subtraction cannot wrap, whereas a sum of both
    // sizes might. With a limit of 100 and 90 bytes held, a piece of 10 still fits and a piece of
    // 11 is refused.
    if (size > limit - body.size()) {
      overLimit = true;
      return false;
    }
    body.append(data, size);
    return true;
  });
  // Returning false from the receiver also makes the reader report failure, so this case must be
  // tested first, or a file that is too large would be called cut short.
  if (overLimit) throw Refusal{413, UploadLimitText(limit), true};
  if (!whole) throw Refusal{400, "The upload was cut short; open the file again.", true};
  return body;
}

void OpenUpload(PreviewService& service, const httplib::Request& request,
                httplib::Response& response, const httplib::ContentReader& reader) {
  const std::string name = UploadName(request);
  const int pageIndex = PageParameter(request);
  const std::string bytes = ReadUpload(service, request, reader);
  AnswerDocument(service, response,
                 DecodeBytes(bytes, name, pageIndex, service.settings.pixelLimit), pageIndex, name);
}

void OpenCommandLineFile(PreviewService& service, const httplib::Request& request,
                         httplib::Response& response) {
  const auto& files = service.settings.files;
  // The client names a file only by its index, never by a path. With no files the upper bound is
  // -1, which no index can meet, so each request gets the 404.
  const auto index = WholeNumber(request.matches[1], 0, static_cast<long>(files.size()) - 1);
  if (!index) throw Refusal{404, "There is no such file on the command line."};
  const std::string& path = files[static_cast<std::size_t>(*index)];
  const int pageIndex = PageParameter(request);
  AnswerDocument(service, response, DecodeFile(path, pageIndex, service.settings.pixelLimit),
                 pageIndex, path);
}

void AnswerPng(httplib::Response& response, const imageio::Page& page) {
  // Encoding comes before the headers, so that an exception from it leaves no PNG header behind in
  // the error answer.
  response.body = EncodePage(page, imageio::FileFormat::Png);
  response.set_header("Content-Type", kPng);
  response.set_header("Cache-Control", "no-store");
}

// The page, or its reduced copy, whitened as the request asks.
imageio::Page Whitened(const PreviewDocument& document, bool view,
                       const httplib::Request& request) {
  const int strength = StrengthParameter(request);
  const imageio::Page& page = view ? document.view : document.page;
  // The choice is settled from the document and not from the picture at hand, so the reduced copy
  // and the full page take the same branch for the same request.
  if (Resolved(document, BackgroundParameter(request)) == Background::Global) {
    return WhitenedCopy(page, strength);
  }
  // Each of the two pictures has its own map; view and viewMap, page and pageMap must stay paired.
  return LocallyWhitenedCopy(page, view ? document.viewMap : document.pageMap, strength);
}

// The square of full-resolution pixels around the request's x, y, whitened
// when the request gives a strength.
imageio::Page Crop(const PreviewDocument& document, const httplib::Request& request) {
  const imageio::Page& page = Shown(document);
  const auto size = static_cast<std::uint32_t>(NumberParameter(request, "size", 1, kLargestCrop));
  // The bounds are those of the shown page, so a valid x runs from 0 to width - 1: on a page 2000
  // pixels wide, 1999 passes and 2000 is refused with 400.
  const auto x = static_cast<std::uint32_t>(NumberParameter(request, "x", 0, page.width - 1));
  const auto y = static_cast<std::uint32_t>(NumberParameter(request, "y", 0, page.height - 1));
  const Square square = SquareAround(page, x, y, size);
  // Without a strength the square is returned with its original pixels, for comparison with the
  // whitened one. The last argument tells Cut which page row its picture begins with, 0 for the
  // whole page.
  if (!request.has_param("strength")) return Cut(page, square, 0);
  const int strength = StrengthParameter(request);
  if (Resolved(document, BackgroundParameter(request)) == Background::Global) {
    // The global whitening needs no position on the page, so cutting first limits the work to the
    // square.
    return WhitenedCopy(Cut(page, square, 0), strength);
  }
  // The local whitening works on whole rows, with the whole page's map.
  return Cut(LocallyWhitenedRows(page, ShownMap(document), strength, square.top, square.height),
             square, square.top);
}

// The download: the page whitened in its file's format, or for a PDF the
// whole document, each image whitened as the command would.  strength=auto
// takes each page's or image's own proposal.
void Download(const PreviewDocument& document, std::uint64_t pixelLimit,
              const httplib::Request& request, httplib::Response& response) {
  const bool automatic = request.get_param_value("strength") == "auto";
  // A missing strength is not "auto", so StrengthParameter refuses it with 400. From here on an
  // empty optional stands for the automatic choice.
  const std::optional<int> strength =
      automatic ? std::nullopt : std::optional<int>(StrengthParameter(request));
  const Background background = BackgroundParameter(request);
  if (document.pdf) {
    response.body = WhitenedPdf(*document.pdf, pixelLimit, [&](imageio::Page& image) {
      return WhitenLikeTheCommand(image, 0, background, strength);
    });
    response.set_header("Content-Type", "application/pdf");
  } else if (automatic) {
    // The stored document is const and shared with other requests, while WhitenLikeTheCommand
    // changes the picture it is given, so it works on a copy.
    imageio::Page page = document.page;
    WhitenLikeTheCommand(page, page.dpi, background, std::nullopt);
    response.body = EncodePage(page, document.format);
    response.set_header("Content-Type", MimeTypeOf(document.format));
  } else {
    // Uses the full page, not the reduced view. Whitened reads strength and mode from the request
    // again, and both have already passed their checks above.
    response.body = EncodePage(Whitened(document, false, request), document.format);
    response.set_header("Content-Type", MimeTypeOf(document.format));
  }
  // Set only once the body exists, so that a failed whitening or encoding is answered as an error
  // message and not offered as a file to save.
  response.set_header("Content-Disposition", AttachmentHeader(ResultName(document, document.name)));
  response.set_header("Cache-Control", "no-store");
}

void InstallPageRoutes(httplib::Server& server, PreviewService& service) {
  // The group captures the id that FindDocument reads as matches[1]. An id with other characters
  // than digits matches no route here.
  constexpr const char* kId = R"(/api/pages/([0-9]+))";
  server.Get(std::string(kId) + "/before.png",
             Guarded([&service](const httplib::Request& request, httplib::Response& response) {
               // The temporary shared pointer lives until the end of the full expression, so the
               // document outlasts the encoding. Binding a reference to its view for a later
               // statement would lose that protection.
               AnswerPng(response, FindDocument(service, request)->view);
             }));
  server.Get(std::string(kId) + "/after.png",
             Guarded([&service](const httplib::Request& request, httplib::Response& response) {
               AnswerPng(response, Whitened(*FindDocument(service, request), true, request));
             }));
  server.Get(std::string(kId) + "/crop.png",
             Guarded([&service](const httplib::Request& request, httplib::Response& response) {
               AnswerPng(response, Crop(*FindDocument(service, request), request));
             }));
  server.Get(std::string(kId) + "/download",
             Guarded([&service](const httplib::Request& request, httplib::Response& response) {
               Download(*FindDocument(service, request), service.settings.pixelLimit, request,
                        response);
             }));
  server.Get(std::string(kId) + "/paper-map.png",
             Guarded([&service](const httplib::Request& request, httplib::Response& response) {
               // Held in a variable because several statements use the document.
               const auto document = FindDocument(service, request);
               // Must come before the drawing: a page without a map has nothing to show, and the
               // 404 tells the client why.
               if (!document->pageMap.hasPaperMap()) {
                 throw Refusal{404,
                               "This page holds too little paper to map; the local whitening "
                               "gives it the global curve."};
               }
               // The picture gets the size of the reduced view, so it can be laid over before.png
               // and after.png, while the shown page's full size is passed along with its map.
               AnswerPng(response, PaperMapPicture(ShownMap(*document), Shown(*document).width,
                                                   Shown(*document).height, document->view.width,
                                                   document->view.height));
             }));
}

// Statuses that the server sets by itself, such as 413 for an upload over
// the limit, get a message too.
void InstallErrorHandler(httplib::Server& server, const PreviewService& service) {
  // Copied into the handler, which therefore needs no reference to the service.
  const std::uint64_t limit = service.settings.uploadLimit;
  server.set_error_handler([limit](const httplib::Request&, httplib::Response& response) {
    // The library also calls this handler for the error statuses that Answer has set. Those
    // already carry their message, which must not be replaced by the general one.
    if (!response.body.empty()) return;
    std::string message = "The request failed (HTTP " + std::to_string(response.status) + ").";
    if (response.status == 413) {
      message = UploadLimitText(limit);
    } else if (response.status == 404) {
      message = "Nothing is served at this address.";
    }
    Answer(response, response.status, JsonError(message));
  });
}

}  // namespace

void InstallApiRoutes(httplib::Server& server, PreviewService& service) {
  // Gives the library the same limit that ReadUpload counts against. When the library refuses a
  // body by itself, the error handler supplies the message.
  server.set_payload_max_length(static_cast<std::size_t>(service.settings.uploadLimit));
  // Both texts are built once and copied into their handlers, so requests do not compute the tone
  // tables again. A change to the settings after this point would not appear in /api/info.
  const std::string info = InfoJson(service.settings);
  const std::string tones = TonesJson();
  server.Get("/api/info", [info](const httplib::Request&, httplib::Response& response) {
    Answer(response, 200, info);
  });
  server.Get("/api/tones", [tones](const httplib::Request&, httplib::Response& response) {
    Answer(response, 200, tones);
  });
  // The reader parameter selects the library's streaming form of Post: the body arrives piece by
  // piece in ReadUpload instead of being collected before the handler runs.
  server.Post("/api/pages",
              Guarded([&service](const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& reader) {
                OpenUpload(service, request, response, reader);
              }));
  // The file is already on the server's side, so this request needs no body and uses the plain
  // handler form.
  server.Post(R"(/api/files/([0-9]+))",
              Guarded([&service](const httplib::Request& request, httplib::Response& response) {
                OpenCommandLineFile(service, request, response);
              }));
  InstallPageRoutes(server, service);
  InstallErrorHandler(server, service);
}

}  // namespace preview
}  // namespace nuv
