/*
 * Turns the command line into an Options value and holds the help text that describes it. Parsing
 * walks the words from the left and stops at the script, so that everything after it is left for
 * the script itself. Rules that involve several options are checked after the walk, which lets
 * them come in any order. Failures are reported by a false result with a message in error, and
 * nothing is printed here.
 */
#include "Options.h"

#include <cstdlib>
#include <cstring>

#include "ImageIO.h"
#include "OptionWords.h"

namespace nuv {
namespace imageengine {
namespace {

// An empty string stands for an option that was not given, so an empty level passes. The level is
// compared exactly, and "Debug" is refused.
bool CheckLogOptions(const host::LogOptions& log, std::string& error) {
  if (!log.configFile.empty() && (!log.level.empty() || !log.file.empty())) {
    error = "--log-config cannot be combined with --log-level or --log-file";
    return false;
  }
  if (!log.level.empty() && log.level != "error" && log.level != "debug") {
    error = "--log-level takes error or debug";
    return false;
  }
  return true;
}

}  // namespace

// Callers should pass error empty, because after a matched option any text in it counts as a
// failure. On success either help or version is set, or scriptIndex is the position of the script
// in argv.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  // Set before the loop so that --pixel-limit can override it.
  options.pixelLimit = imageio::kDefaultPixelLimit;
  int index = 1;
  for (; index < argc; ++index) {
    const std::string word = argv[index];
    std::string value;
    if (word == "--") {
      // Steps past the marker, so a script whose name starts with a dash can be given: with "--
      // -x.lua" index ends at 2.
      ++index;
      break;
    }
    // A lone "-" is too short to be an option and ends the walk as the script, which is how
    // standard input is chosen.
    if (word.size() < 2 || word[0] != '-') break;
    if (word == "-h" || word == "--help") {
      // The walk goes on after help or version, so a bad option later on the line is still an
      // error.
      options.help = true;
    } else if (word == "--version") {
      options.version = true;
    } else if (host::TakeOptionValue(argc, argv, index, "--plugin", nullptr, options.pluginPath,
                                     error) ||
               host::TakeOptionValue(argc, argv, index, "--log-config", nullptr,
                                     options.log.configFile, error) ||
               host::TakeOptionValue(argc, argv, index, "--log-level", nullptr, options.log.level,
                                     error) ||
               host::TakeOptionValue(argc, argv, index, "--log-file", nullptr, options.log.file,
                                     error)) {
      // A true result only says that the word was this option; a problem with its value shows in
      // error.
      if (!error.empty()) return false;
    } else if (host::TakeOptionValue(argc, argv, index, "--pixel-limit", nullptr, value, error)) {
      if (!error.empty()) return false;
      if (!host::ParseAmount(value, host::kPixelsPerMegapixel, options.pixelLimit)) {
        error = "--pixel-limit takes a positive number of megapixels";
        return false;
      }
    } else {
      error = "unknown option " + word;
      return false;
    }
  }
  if (!CheckLogOptions(options.log, error)) return false;
  // Neither needs a script, so this comes before the check for one, and scriptIndex is left as it
  // was.
  if (options.help || options.version) return true;
  if (index >= argc) {
    error = "no script given";
    return false;
  }
  options.scriptIndex = index;
  return true;
}

// Returns a string literal, which the caller must not free. The default of 200 megapixels is typed
// into the text, so a change to kDefaultPixelLimit has to be repeated there.
const char* UsageText() {
  return "usage: imageengine [options] SCRIPT [ARG...]\n"
         "\n"
         "Runs a Lua 5.1 script with the background-removal module loaded.  The\n"
         "script finds its arguments in the table arg (arg[0] is the script) and\n"
         "in ...; SCRIPT - reads the script from standard input.\n"
         "\n"
         "Script functions: BackgroundRemoval(bitmap [, strength]), GetBkgLevel(bitmap),\n"
         "LocalBackgroundRemoval(bitmap [, strength [, \"local\"|\"auto\"]]),\n"
         "LBitmap.read(path [, page]), LBitmap.pages(path), LBitmap.new(w, h, \"grey\"|\"rgb\"\n"
         "[, dpi]), LBitmap.save(path, {bitmap, ...} [, format]), bitmap:save(path\n"
         "[, format]), bitmap:width(), :height(), :format(), :resolution(), :get(x, y),\n"
         ":set(x, y, ...), :release().  CallBack(status) receives the module's statuses;\n"
         "by default it shows progress on standard error.\n"
         "LBitmap.read and LBitmap.pages read PDF files too: there a page is the largest\n"
         "8-bit grey or colour image it draws.\n"
         "\n"
         "options:\n"
         "  --plugin PATH         the module to load (default: libnuv_BkgRemoval.so.1\n"
         "                        beside this program, then in the library folder\n"
         "                        it was installed to)\n"
         "  --pixel-limit MP      refuse pages of more than MP megapixels (default 200)\n"
         "  --log-config FILE     configure logging from a log4cplus properties file\n"
         "  --log-level LEVEL     log the module's lines of LEVEL (error or debug)\n"
         "  --log-file FILE       write the log to FILE (default: standard error)\n"
         "  -h, --help            show this text\n"
         "  --version             show the version\n"
         "\n"
         "LBitmap.save and bitmap:save write as bkgremoval does: a file appears only\n"
         "once complete, a replaced file keeps its owner, group and mode, a link is\n"
         "followed to its file, a FIFO or character device is written to once the\n"
         "contents are complete, and a folder, block device or socket is refused.\n"
         "\n"
         "exit status: 0 success, 1 script error, 2 usage error, 3 start-up failure,\n"
         "130/143/129 interrupted by SIGINT/SIGTERM/SIGHUP (Ctrl-C stops a running\n"
         "BackgroundRemoval at its next strip), 141 quietly when standard output's\n"
         "reader went away (SIGPIPE).\n";
}

}  // namespace imageengine
}  // namespace nuv
