// Command line of imageengine: options up to the script, then the script
// and its arguments, which go to the script untouched.
#ifndef NUV_HOST_IMAGEENGINE_OPTIONS_H
#define NUV_HOST_IMAGEENGINE_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "LogSetup.h"

namespace nuv {
namespace imageengine {

struct Options {
  std::string pluginPath;
  std::uint64_t pixelLimit = 0;
  host::LogOptions log;
  bool help = false;
  bool version = false;
  // Index in argv of the script; the arguments follow it.
  int scriptIndex = 0;
};

// Parses argv; false with a reason for a usage error.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

// The --help text.
const char* UsageText();

}  // namespace imageengine
}  // namespace nuv

#endif  // NUV_HOST_IMAGEENGINE_OPTIONS_H
