/*
 * Turns the command line into Options or an error message. ParseOptions sorts the words into files
 * and options and hands each option to TakeOption, which can move the shared index past a value.
 * Two signals come back: the return value says whether the word was known, and a non-empty error
 * says that its value was bad. The caller must therefore pass error in empty.
 */
#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "OptionWords.h"

namespace nuv {
namespace preview {
namespace {

// At most five digits keeps value at 99999 or less, so it cannot overflow before the range check:
// "65536" is refused there, while "00080" gives 80. port changes only on success.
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
  } else if (host::TakeOptionValue(argc, argv, index, "--host", nullptr, value, error)) {
    if (error.empty() && value.empty()) error = "--host needs an address";
    // Stored even when error is set; ParseOptions then returns false, so the options count only
    // after it returns true.
    options.host = value;
  } else if (host::TakeOptionValue(argc, argv, index, "--port", nullptr, value, error)) {
    // An error already set by TakeOptionValue is kept, and the value is then not parsed at all.
    if (error.empty() && !ParsePort(value, options.port))
      error = "--port takes a number from 0 to 65535";
  } else if (host::TakeOptionValue(argc, argv, index, "--upload-limit", nullptr, value, error)) {
    if (error.empty() &&
        !host::ParseAmount(value, static_cast<double>(kBytesPerMegabyte), options.uploadLimit))
      error = "--upload-limit takes a positive number of megabytes";
  } else if (host::TakeOptionValue(argc, argv, index, "--pixel-limit", nullptr, value, error)) {
    if (error.empty() && !host::ParseAmount(value, host::kPixelsPerMegapixel, options.pixelLimit))
      error = "--pixel-limit takes a positive number of megapixels";
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Help and version only set flags and parsing goes on, so "--help" followed by an unknown option
// still fails.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  bool optionsEnded = false;
  for (int index = 1; index < argc; ++index) {
    const std::string word = argv[index];
    // A lone "-" and an empty word count as files, and so does everything after "--": in "--
    // -scan.png" the second word is a file name.
    if (optionsEnded || word.empty() || word[0] != '-' || word == "-") {
      options.files.push_back(word);
      continue;
    }
    // Must come before TakeOption, which would report "--" as unknown. A second "--" is taken as a
    // file by the test above.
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
  // The defaults and option names here are plain text, not derived from Options or TakeOption, so
  // a change there has to be repeated here. The pointer refers to a string literal and must not be
  // freed.
  return "usage: bkgremoval-preview [options] [FILE...]\n"
         "\n"
         "Serves a local web page on which to look at the whitening of a page and\n"
         "tune its strength before running bkgremoval on a batch.  Open the address\n"
         "it prints in a browser; choose or drop a page (an image file or a PDF)\n"
         "there, or pick one of the FILEs named here (it opens on the first; those\n"
         "that cannot be read are named at start-up).  The page shows the strength\n"
         "proposed for the page, a before/after view, a 1:1 zoom and the histogram\n"
         "of its grey levels, and downloads the result or copies the matching\n"
         "bkgremoval command line.\n"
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
