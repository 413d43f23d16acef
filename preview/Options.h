// Command line of bkgremoval-preview.
#ifndef NUV_PREVIEW_OPTIONS_H
#define NUV_PREVIEW_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "ImageIO.h"

namespace nuv {
namespace preview {

constexpr std::uint64_t kBytesPerMegabyte = 1'000'000;
constexpr std::uint64_t kDefaultUploadLimit = 100 * kBytesPerMegabyte;

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;                                     // 0: the system picks a free port
  std::uint64_t uploadLimit = kDefaultUploadLimit;  // bytes
  std::uint64_t pixelLimit = imageio::kDefaultPixelLimit;
  std::vector<std::string> files;  // offered on the page, by index
  bool help = false;
  bool version = false;
};

// Parses argv; options and files may come in any order, "--" ends the
// options.  False with a reason for a usage error.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

const char* UsageText();

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_OPTIONS_H
