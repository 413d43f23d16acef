#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace nuv {
namespace preview {
namespace {

constexpr double kPixelsPerMegapixel = 1e6;

// Splits "--name=value" and takes the value from the next word otherwise.
// True when argv[index] is the option `name`; value is then set, or error
// when it is missing.
bool TakeValue(int argc, char** argv, int& index, const char* name, std::string& value,
               std::string& error) {
  const char* word = argv[index];
  const std::size_t length = std::strlen(name);
  if (std::strncmp(word, name, length) != 0) return false;
  if (word[length] == '=') {
    value = word + length + 1;
    return true;
  }
  if (word[length] != '\0') return false;
  if (index + 1 >= argc) {
    error = std::string(name) + " needs a value";
    return true;
  }
  value = argv[++index];
  return true;
}

// A positive decimal number, fractions allowed ("0.5"), scaled to a whole
// count of units; false for anything else or a count that rounds to 0.
bool ParseAmount(const std::string& text, double unit, std::uint64_t& amount) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(value)) return false;
  const double scaled = std::round(value * unit);
  if (scaled < 1.0 || scaled > 1e18) return false;
  amount = static_cast<std::uint64_t>(scaled);
  return true;
}

bool ParsePort(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  port = value;
  return true;
}

// Applies one option word (and its value); false when it is none of ours.
bool TakeOption(int argc, char** argv, int& index, Options& options, std::string& error) {
  const std::string word = argv[index];
  std::string value;
  if (word == "-h" || word == "--help") {
    options.help = true;
  } else if (word == "--version") {
    options.version = true;
  } else if (TakeValue(argc, argv, index, "--host", value, error)) {
    if (error.empty() && value.empty()) error = "--host needs an address";
    options.host = value;
  } else if (TakeValue(argc, argv, index, "--port", value, error)) {
    if (error.empty() && !ParsePort(value, options.port))
      error = "--port takes a number from 0 to 65535";
  } else if (TakeValue(argc, argv, index, "--upload-limit", value, error)) {
    if (error.empty() &&
        !ParseAmount(value, static_cast<double>(kBytesPerMegabyte), options.uploadLimit))
      error = "--upload-limit takes a positive number of megabytes";
  } else if (TakeValue(argc, argv, index, "--pixel-limit", value, error)) {
    if (error.empty() && !ParseAmount(value, kPixelsPerMegapixel, options.pixelLimit))
      error = "--pixel-limit takes a positive number of megapixels";
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  bool optionsEnded = false;
  for (int index = 1; index < argc; ++index) {
    const std::string word = argv[index];
    if (optionsEnded || word.empty() || word[0] != '-' || word == "-") {
      options.files.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (!TakeOption(argc, argv, index, options, error)) {
      error = "unknown option " + word;
      return false;
    }
    if (!error.empty()) return false;
  }
  return true;
}

const char* UsageText() {
  return "usage: bkgremoval-preview [options] [FILE...]\n"
         "\n"
         "Serves a local web page on which to look at the whitening of a page and\n"
         "tune its strength before running bkgremoval on a batch.  Open the address\n"
         "it prints in a browser; choose or drop a page there, or pick one of the\n"
         "FILEs named here.  The page shows the strength proposed for the page, a\n"
         "before/after view, a 1:1 zoom and the histogram of its grey levels, and\n"
         "downloads the result or copies the matching bkgremoval command line.\n"
         "Ctrl-C stops the server.\n"
         "\n"
         "options:\n"
         "  --host H              address to listen on (default 127.0.0.1, this\n"
         "                        machine only)\n"
         "  --port P              port to listen on (default 0: a free port)\n"
         "  --upload-limit MB     refuse uploads of more than MB megabytes of\n"
         "                        1,000,000 bytes (default 100)\n"
         "  --pixel-limit MP      refuse pages of more than MP megapixels (default 200)\n"
         "  -h, --help            show this text\n"
         "  --version             show the version\n"
         "\n"
         "exit status: 0 stopped by SIGINT/SIGTERM, 2 usage error, 3 the address\n"
         "cannot be listened on.\n";
}

}  // namespace preview
}  // namespace nuv
