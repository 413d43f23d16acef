/*
 * Turns the command line into an Options value, or into one line of error text. ParseOptions reads
 * the words from left to right: flags set a field, ParseValueOption handles the options that take
 * a value, and the other words are inputs. A non-empty error is the signal of failure that the
 * steps share, and it ends the parse at the first bad word. CheckCombination runs only after the
 * last word, since its rules span options that may come in any order.
 */
#include "Options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ImageBkgRemoval.h"
#include "OptionWords.h"
#include "PagesAtOnce.h"

namespace nuv {
namespace bkgremoval {
namespace {

constexpr int kMostJobs = kMostPagesAtOnce;

// The words of one command line, read one option at a time.
class OptionReader {
 public:
  // Keeps the pointer to argv and no copy of the words, so the array has to outlive the reader,
  // which lives only as long as one ParseOptions call.
  OptionReader(int argc, char** argv) : m_argc(argc), m_argv(argv) {}

  // A true result does not promise a usable value: error may be set as well, which is why the
  // callers test error.empty() before they parse value. index goes by reference because a value
  // can be the word after the option.
  bool Matches(int& index, const char* longName, const char* shortName, std::string& value,
               std::string& error) const {
    return host::TakeOptionValue(m_argc, m_argv, index, longName, shortName, value, error);
  }

 private:
  int m_argc;
  char** m_argv;
};

// Reads "auto" or a whole number within the engine's limits. strength changes only on success:
// "-20" sets -20, while "20%" and an empty text return false and leave it as it was.
bool ParseStrength(const std::string& text, std::optional<int>& strength) {
  if (text == "auto") {
    // An empty optional stands for the automatic strength. The reset also undoes a number from an
    // earlier --strength, so that the last one given counts.
    strength.reset();
    return true;
  }
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // strtol reads an empty text as 0 with end at the terminator, so emptiness needs its own test.
  // Otherwise *end is the first character not read: 'x' for "12x". A number too large for long
  // comes back as LONG_MAX or LONG_MIN, which the range test turns down.
  if (text.empty() || *end != '\0' || value < CImageBkgRemoval::MIN_BACKGROUND_STRENGTH ||
      value > CImageBkgRemoval::MAX_BACKGROUND_STRENGTH) {
    return false;
  }
  strength = static_cast<int>(value);
  return true;
}

// Both limits are included: with 0 and 9, "9" passes and "10" fails. strtol skips leading white
// space and takes a plus sign, so " +7" gives 7. number is written only on success, so a default
// set by the caller survives a bad text.
bool ParseWholeNumber(const std::string& text, int lowest, int highest, int& number) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < lowest || value > highest) return false;
  // Cannot lose digits, since value lies between two ints by now.
  number = static_cast<int>(value);
  return true;
}

// The comparison is exact: "LZW" in capitals is refused, and compression then keeps its value.
bool ParseTiffCompression(const std::string& text, imageio::TiffCompression& compression) {
  if (text == "deflate") {
    compression = imageio::TiffCompression::Deflate;
  } else if (text == "lzw") {
    compression = imageio::TiffCompression::Lzw;
  } else {
    return false;
  }
  return true;
}

// Here auto is a value of its own, unlike in ParseStrength, where it is the absence of a number.
bool ParseBackground(const std::string& text, Background& background) {
  if (text == "auto") {
    background = Background::Auto;
  } else if (text == "global") {
    background = Background::Global;
  } else if (text == "local") {
    background = Background::Local;
  } else {
    return false;
  }
  return true;
}

// A new mode needs its word here, in the error text of ParseValueOption and in UsageText.
bool ParseProgress(const std::string& text, ProgressChoice& choice) {
  if (text == "auto") {
    choice = ProgressChoice::Auto;
  } else if (text == "bar") {
    choice = ProgressChoice::Bar;
  } else if (text == "lines") {
    choice = ProgressChoice::Lines;
  } else if (text == "none") {
    choice = ProgressChoice::None;
  } else {
    return false;
  }
  return true;
}

// Options that take a value; false when the word is none of them.
bool ParseValueOption(const OptionReader& reader, int& index, Options& options,
                      std::string& error) {
  std::string value;
  // These six take their text as it stands, straight into the options, and || stops at the first
  // match. A wrong --log-level is therefore noticed only in CheckCombination.
  if (reader.Matches(index, "--output", "-o", options.output, error) ||
      reader.Matches(index, "--out-dir", "-d", options.outDir, error) ||
      reader.Matches(index, "--plugin", nullptr, options.pluginPath, error) ||
      reader.Matches(index, "--log-config", nullptr, options.log.configFile, error) ||
      reader.Matches(index, "--log-level", nullptr, options.log.level, error) ||
      reader.Matches(index, "--log-file", nullptr, options.log.file, error)) {
    return true;
  }
  if (reader.Matches(index, "--strength", "-s", value, error)) {
    if (error.empty() && !ParseStrength(value, options.strength)) {
      // The limits in this text are literals, while ParseStrength tests the constants of
      // CImageBkgRemoval; a change to those has to be carried over here and into UsageText.
      error = "--strength takes auto or a whole number from -100 to 100, not \"" + value + "\"";
    }
    // True says that the option was recognised, even when its value was bad. With false,
    // ParseOptions would replace the message above by "unknown option".
    return true;
  }
  if (reader.Matches(index, "--background", "-b", value, error)) {
    if (error.empty() && !ParseBackground(value, options.background)) {
      error = "--background takes global, local or auto, not \"" + value + "\"";
    }
    return true;
  }
  if (reader.Matches(index, "--format", "-f", value, error)) {
    if (error.empty() && !imageio::ParseFormatName(value)) {
      error =
          "--format takes png, jpeg, tiff, pnm, pbm, pgm, ppm, bmp, gif, webp, jp2 or j2k, "
          "not \"" +
          value + "\"";
    }
    // Keeps the word and not the parsed format, for which ParseFormatName serves only as a test
    // here. An empty format thus means that none was asked for, as CheckCombination relies on.
    options.format = value;
    return true;
  }
  if (reader.Matches(index, "--progress", nullptr, value, error)) {
    if (error.empty() && !ParseProgress(value, options.progress)) {
      error = "--progress takes auto, bar, lines or none";
    }
    return true;
  }
  if (reader.Matches(index, "--jobs", "-j", value, error)) {
    // The message takes its upper limit from the same constant as the test, so the two cannot
    // drift apart.
    if (error.empty() && !ParseWholeNumber(value, 1, kMostJobs, options.jobs)) {
      error = "--jobs takes a whole number from 1 to " + std::to_string(kMostJobs);
    }
    return true;
  }
  if (reader.Matches(index, "--png-level", nullptr, value, error)) {
    if (error.empty() && !ParseWholeNumber(value, 0, 9, options.write.pngLevel)) {
      error = "--png-level takes a whole number from 0 to 9";
    }
    return true;
  }
  if (reader.Matches(index, "--tiff-compression", nullptr, value, error)) {
    if (error.empty() && !ParseTiffCompression(value, options.write.tiffCompression)) {
      error = "--tiff-compression takes deflate or lzw";
    }
    return true;
  }
  if (reader.Matches(index, "--pixel-limit", nullptr, value, error)) {
    // The option counts megapixels, so the size of the unit goes along with the text;
    // --stdin-limit does the same with bytes per megabyte.
    if (error.empty() && !host::ParseAmount(value, host::kPixelsPerMegapixel, options.pixelLimit)) {
      error = "--pixel-limit takes a positive number of megapixels";
    }
    return true;
  }
  if (reader.Matches(index, "--stdin-limit", nullptr, value, error)) {
    if (error.empty() && !host::ParseAmount(value, static_cast<double>(kBytesPerMegabyte),
                                            options.standardInputLimit)) {
      error = "--stdin-limit takes a positive number of megabytes";
    }
    return true;
  }
  // Reached when no option with a value matched. ParseOptions then calls the word unknown, so it
  // has to test its own flags before it calls this function.
  return false;
}

// Compares characters and not pointers, since the elements are std::string. The match is exact:
// "./-" is not counted as "-", and so can name a file called "-".
std::size_t Counts(const std::vector<std::string>& words, const char* word) {
  return static_cast<std::size_t>(std::count(words.begin(), words.end(), word));
}

// Reports only the first rule broken, so the order of the branches decides the message: with
// neither an input nor a destination the user reads "no input given".
bool CheckCombination(const Options& options, std::string& error) {
  // Counts the kinds of destination and not how often one is given: "-o a -o b" makes 1, "-o a
  // --in-place" makes 2. An empty file or folder name counts as not given. The branches after the
  // two destination tests can rely on exactly one kind being set.
  const int destinations = (options.output.empty() ? 0 : 1) + (options.outDir.empty() ? 0 : 1) +
                           (options.inPlace ? 1 : 0);
  if (options.inputs.empty()) {
    error = "no input given";
  } else if (destinations == 0) {
    error = "say where the results go: -o FILE, --out-dir DIR or --in-place";
  } else if (destinations > 1) {
    error = "-o, --out-dir and --in-place exclude each other";
  } else if (!options.format.empty() && options.inPlace) {
    error = "--format does not go with --in-place, which keeps each file's format";
  } else if ((options.noClobber || options.skipExisting) && options.inPlace) {
    error = "--no-clobber and --skip-existing do not go with --in-place, whose outputs all exist";
  } else if (options.inPlace && Counts(options.inputs, "-") > 0) {
    error = "standard input (-) cannot be whitened in place; give -o";
  } else if (!options.outDir.empty() && Counts(options.inputs, "-") > 0) {
    error = "standard input (-) has no name to write under --out-dir; give -o";
  } else if (Counts(options.inputs, "-") > 1) {
    // The first reading uses the stream up, so a second "-" would find nothing left.
    error = "standard input (-) can be read once only";
  } else if (!options.log.configFile.empty() &&
             (!options.log.level.empty() || !options.log.file.empty())) {
    error = "--log-config cannot be combined with --log-level or --log-file";
  } else if (!options.log.level.empty() && options.log.level != "error" &&
             options.log.level != "debug") {
    error = "--log-level takes error or debug";
  }
  return error.empty();
}

}  // namespace

// error has to be empty on entry: it is tested after every word, and text left in it would end the
// parse at the first one. options is filled while reading, so after a failure it holds what came
// before the bad word.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  const OptionReader reader(argc, argv);
  bool optionsEnded = false;
  // Starts past the program's name. ParseValueOption gets index by reference, so that a value
  // standing in the next word is not read again as an input.
  for (int index = 1; index < argc; ++index) {
    const std::string word = argv[index];
    // A lone "-" and an empty word are shorter than two characters and count as inputs. After "--"
    // every word does, so "-- -q" names a file called "-q". Inputs and options may be mixed in any
    // order before that.
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      options.inputs.push_back(word);
    } else if (word == "--") {
      optionsEnded = true;
    } else if (word == "-h" || word == "--help") {
      // Does not end the loop, so the words after it are still checked: "--help --bogus" fails as
      // an unknown option.
      options.help = true;
    } else if (word == "--version") {
      options.version = true;
    } else if (word == "--in-place") {
      options.inPlace = true;
    } else if (word == "-r" || word == "--recursive") {
      options.recursive = true;
    } else if (word == "-n" || word == "--no-clobber") {
      options.noClobber = true;
    } else if (word == "--skip-existing") {
      options.skipExisting = true;
    } else if (word == "--dry-run") {
      options.dryRun = true;
    } else if (word == "-q" || word == "--quiet") {
      options.quiet = true;
    } else if (!ParseValueOption(reader, index, options, error)) {
      error = "unknown option " + word;
    }
    if (!error.empty()) return false;
  }
  // A bare --help or --version has no input and no destination, which CheckCombination would
  // refuse.
  if (options.help || options.version) return true;
  return CheckCombination(options, error);
}

// Returns one string literal, joined by the compiler from the lines below; it lasts as long as the
// program and must not be freed. Limits and defaults are written out here and not taken from the
// constants: the 0 to 9 of --png-level, for one, also stands in ParseValueOption's test and in its
// error text, and all three have to change together.
const char* UsageText() {
  return "usage: bkgremoval [options] INPUT... (-o OUTPUT | --out-dir DIR | --in-place)\n"
         "\n"
         "Whitens the paper background of scanned pages.  INPUT is an image file, a\n"
         "PDF, - for standard input, or a folder: its image and PDF files sorted by\n"
         "name (by extension, or by content for a name without one); with -r its\n"
         "sub-folders' too.  What a folder holds that is left out is listed in one\n"
         "line.  Every page of a multi-page TIFF is whitened and written as a\n"
         "multi-page TIFF again.\n"
         "\n"
         "PDF: every 8-bit grey or colour image the pages draw is whitened with its\n"
         "own strength and stored again as it was (JPEG at the quality its tables\n"
         "show, otherwise Flate); text layer, fonts, links, metadata and all else are\n"
         "kept, encryption too.  1-bit, palette, CMYK and 16-bit images, masks and\n"
         "inverted ones are left as they are; each page's line says what was left\n"
         "and why.  With --format (or -o NAME.png and the like) each page's one image\n"
         "is written as NAME-p001.png, ...; other pages are named and skipped.\n"
         "\n"
         "Output names: the extension says the format (png, jpg, tif, pnm, bmp, gif,\n"
         "webp, jp2, and pdf for a PDF input; .pbm bilevel, .pgm grey and .ppm colour\n"
         "PNM, a colour page to .pgm becoming its luminance; .j2k a bare JPEG 2000\n"
         "codestream); an extension that names none is a usage error.  A name\n"
         "without one, and - (standard output), get the input's format or --format's.\n"
         "Outputs appear only once complete.\n"
         "A file that is replaced keeps its owner, group and mode; a link is followed,\n"
         "so that the file it points to gets the result (also with --in-place; two\n"
         "names of one file are whitened once).  A FIFO or a character device (-o\n"
         "/dev/null, -o /dev/stdout) is written to, never replaced, once the result is\n"
         "complete.  A folder, block device or socket is refused.  When the output is\n"
         "standard output, the page lines go to standard error.\n"
         "\n"
         "options:\n"
         "  -o, --output FILE     write the one input's result to FILE (- for standard\n"
         "                        output)\n"
         "  -d, --out-dir DIR     write each result under DIR with the input's name\n"
         "                        (with -r, in the input's sub-folders, made there)\n"
         "  --in-place            replace the inputs with their results\n"
         "  -f, --format FMT      write FMT (png, jpeg, tiff, pnm, pbm, pgm, ppm, bmp,\n"
         "                        gif, webp, jp2, j2k): with --out-dir, naming the files\n"
         "                        accordingly; with -o, for - or a name without extension\n"
         "  -r, --recursive       take the sub-folders of input folders too\n"
         "  -n, --no-clobber      leave outputs that exist alone, saying so\n"
         "  --skip-existing       leave outputs alone that exist and are not older than\n"
         "                        their input: to go on with a batch after Ctrl-C\n"
         "  --dry-run             say what would be written where, and write nothing\n"
         "  -s, --strength S      auto (default: the strength proposed for each page)\n"
         "                        or a whole number from -100 to 100\n"
         "  -b, --background B    global: one tone curve for the whole page; local:\n"
         "                        the curve follows the paper's tone across the page,\n"
         "                        so that shade (a book's gutter, a photo's dark\n"
         "                        corner) turns white too; auto (default): local\n"
         "                        where the paper's tone varies more than one curve\n"
         "                        can whiten, exactly global elsewhere.  The\n"
         "                        automatic strength of the local curve comes from\n"
         "                        the paper map, that of global from the page's\n"
         "                        bright blocks\n"
         "  -q, --quiet           no page lines, no summary, no progress\n"
         "  --progress MODE       auto (a bar on a terminal), bar (one for the whole\n"
         "                        batch: file N of M, pages, pages per second, time\n"
         "                        left), lines (\"scan.jpg page 1/1: 40%\") or none\n"
         "  --pixel-limit MP      refuse pages of more than MP megapixels (default 200)\n"
         "  --stdin-limit MB      standard input that is not a file is copied to\n"
         "                        $TMPDIR (or /tmp) first; stop with an error when it\n"
         "                        holds more than MB megabytes (default 2000)\n"
         "  -j, --jobs N          pages at once: up to N-1 are decoded ahead and N-1\n"
         "                        encoded behind the page being whitened, on helper\n"
         "                        threads; 1 does one page at a time (default: one\n"
         "                        per core this process may use, at least 4).  Given\n"
         "                        or not, a page waits before it is decoded while its\n"
         "                        pixels (known from its header) and those of the\n"
         "                        pages in memory would pass half of the memory\n"
         "                        available (MemAvailable, or what the cgroup's limit\n"
         "                        leaves); a page larger than that runs alone\n"
         "  --png-level L         zlib level of PNG outputs, 0 (store) to 9 (default 6);\n"
         "                        mostly white pages are written as runs at any level\n"
         "  --tiff-compression C  deflate (default) or lzw (faster, larger files)\n"
         "  --plugin PATH         the module to load (default: libnuv_BkgRemoval.so.1\n"
         "                        beside this program, then in the library folder\n"
         "                        it was installed to)\n"
         "  --log-config FILE     configure the module's log from a log4cplus file\n"
         "  --log-level LEVEL     log the module's lines of LEVEL (error or debug)\n"
         "  --log-file FILE       write the log to FILE (default: standard error); not\n"
         "                        one of the inputs or outputs\n"
         "  -h, --help            show this text\n"
         "  --version             show the version\n"
         "\n"
         "The summary says how many existing files were overwritten and how many\n"
         "outputs were left as they were.\n"
         "\n"
         "exit status: 0 all inputs whitened, 1 some inputs failed, 2 usage error,\n"
         "3 start-up failure, 130/143/129 interrupted by SIGINT/SIGTERM/SIGHUP,\n"
         "141 quietly when standard output's reader went away (SIGPIPE, as with\n"
         "| head).  No partial output is left behind.\n";
}

}  // namespace bkgremoval
}  // namespace nuv
