#include "EmbeddedAssets.h"
#include "Routes.h"

namespace nuv {
namespace preview {
namespace {

void Serve(const EmbeddedAsset& asset, httplib::Response& response) {
  response.set_content(reinterpret_cast<const char*>(asset.data), asset.size, asset.mimeType);
  // The page changes with the program; a browser must not keep an old one.
  response.set_header("Cache-Control", "no-cache");
  response.set_header("X-Content-Type-Options", "nosniff");
}

}  // namespace

void InstallAssetRoutes(httplib::Server& server) {
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    Serve(*FindAsset("/index.html"), response);
  });
  // The page has no icon; answering keeps browsers from logging a failure.
  server.Get("/favicon.ico",
             [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
  server.Get(R"(/[A-Za-z0-9_.-]+)",
             [](const httplib::Request& request, httplib::Response& response) {
               const EmbeddedAsset* asset = FindAsset(request.path);
               if (asset == nullptr) {
                 response.status = 404;
                 return;
               }
               Serve(*asset, response);
             });
}

}  // namespace preview
}  // namespace nuv
