// The files of the preview page, compiled into the program at build time
// (EmbedAssets.cmake writes the definitions).
#ifndef NUV_PREVIEW_EMBEDDEDASSETS_H
#define NUV_PREVIEW_EMBEDDEDASSETS_H

#include <cstddef>
#include <string>

namespace nuv {
namespace preview {

struct EmbeddedAsset {
  const char* path;      // as requested, e.g. "/app.js"
  const char* mimeType;  // the Content-Type to send
  const unsigned char* data;
  std::size_t size;
};

// The asset served at path, or null.
const EmbeddedAsset* FindAsset(const std::string& path);

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_EMBEDDEDASSETS_H
