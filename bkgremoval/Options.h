// Command line of bkgremoval.
#ifndef NUV_BKGREMOVAL_TOOL_OPTIONS_H
#define NUV_BKGREMOVAL_TOOL_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ImageIO.h"
#include "LogSetup.h"
#include "PageWhitener.h"
#include "StandardInput.h"

namespace nuv {
namespace bkgremoval {

enum class ProgressChoice { Auto, Bar, Lines, None };

struct Options {
  std::vector<std::string> inputs;
  std::string output;  // -o: one input, one output file
  std::string outDir;  // --out-dir: every output under this folder
  bool inPlace = false;
  // --format as given ("png", "jpg", "pgm", "j2k", ...): what -o - or
  // --out-dir writes, and what an -o name without extension holds.
  std::string format;
  bool recursive = false;       // -r: sub-folders of input folders too
  bool noClobber = false;       // outputs that exist are left alone
  bool skipExisting = false;    // outputs that exist and are not older than their input are done
  bool dryRun = false;          // say what would be written where, write nothing
  std::optional<int> strength;  // empty: proposed per page
  Background background = Background::Auto;  // --background
  bool quiet = false;
  ProgressChoice progress = ProgressChoice::Auto;
  std::string pluginPath;
  std::uint64_t pixelLimit = imageio::kDefaultPixelLimit;
  std::uint64_t standardInputLimit = kDefaultStandardInputLimit;  // bytes of - copied at most
  int jobs = 0;  // pages at once; 0: DefaultPagesInMemory's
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
