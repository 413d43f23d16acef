// What the server's handlers share: the settings, the opened pages and the
// answers that never change.
#ifndef NUV_PREVIEW_PREVIEWSERVICE_H
#define NUV_PREVIEW_PREVIEWSERVICE_H

#include <cstdint>
#include <string>
#include <vector>

#include "PageStore.h"

namespace nuv {
namespace preview {

struct ServiceSettings {
  std::uint64_t uploadLimit = 0;   // bytes
  std::uint64_t pixelLimit = 0;    // per page
  std::vector<std::string> files;  // from the command line, offered by index
  // Why the other files of the command line are not offered, for the page.
  std::vector<std::string> fileProblems;
  std::size_t storeCapacity = kDefaultStoreCapacity;
};

struct PreviewService {
  explicit PreviewService(ServiceSettings serviceSettings)
      : settings(std::move(serviceSettings)), store(settings.storeCapacity) {}

  const ServiceSettings settings;
  PageStore store;
};

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_PREVIEWSERVICE_H
