// Command line of bkgremoval.
#ifndef NUV_BKGREMOVAL_TOOL_OPTIONS_H
#define NUV_BKGREMOVAL_TOOL_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ImageIO.h"
#include "LogSetup.h"

namespace nuv {
namespace bkgremoval {

enum class ProgressChoice { Auto, Bar, Lines, None };

struct Options {
  std::vector<std::string> inputs;
  std::string output;  // -o: one input, one output file
  std::string outDir;  // --out-dir: every output under this folder
  bool inPlace = false;
  std::optional<imageio::FileFormat> format;  // --format, with --out-dir
  std::optional<int> strength;                // empty: proposed per page
  bool quiet = false;
  ProgressChoice progress = ProgressChoice::Auto;
  std::string pluginPath;
  std::uint64_t pixelLimit = imageio::kDefaultPixelLimit;
  int jobs = 0;  // pages at once; 0: DefaultPagesAtOnce()
  imageio::WriteOptions write;
  host::LogOptions log;
  bool help = false;
  bool version = false;
};

// Parses argv; options and inputs may come in any order, "--" ends the
// options.  False with a reason for a usage error.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

const char* UsageText();

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_OPTIONS_H
