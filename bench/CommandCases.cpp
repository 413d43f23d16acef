/*
 * Times the bkgremoval program as a child process on a PNG and a TIFF of the page, beside the same
 * codecs and the local whitening run inside this process. Each format gets its own input file and
 * table. Rows refer to one another by label, both as baselines and when the best times are turned
 * into shares after the run. Last, the program is started again per background mode to measure its
 * peak memory, and everything is printed with the table.
 */
#include "CommandCases.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "ImageBkgRemoval.h"
#include "ImageIO.h"
#include "LocalBkgRemoval.h"
#include "Measure.h"
#include "PeakMemory.h"
#include "Report.h"

// POSIX leaves this declaration to the program; the spawned command is handed the same
// environment.
extern char** environ;

namespace bench {
namespace {

namespace fs = std::filesystem;
using nuv::imageio::FileFormat;

nuv::imageio::Page pageOf(const DocumentPage& page) {
  nuv::imageio::Page out;
  out.width = page.width;
  out.height = page.height;
  out.format =
      page.bytesPerPixel == 1 ? nuv::imageio::PixelFormat::Grey8 : nuv::imageio::PixelFormat::Rgb24;
  out.dpi = 600;
  out.pixels = page.pixels;
  return out;
}

// The page as the command writes it: whitened with the strength proposed
// for it, so that the encoder gets the same kind of content.
nuv::imageio::Page whitenedPageOf(const DocumentPage& page) {
  // Works on a copy, in place; when Create returns false the copy is returned as it was.
  nuv::imageio::Page out = pageOf(page);
  const std::uint32_t bits = page.bytesPerPixel * 8;
  CImageBkgRemoval engine;
  const int strength =
      engine.CalcAutoBackgroundLevel(32, page.width, page.height, bits, out.pixels.data());
  if (engine.Create(strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, 1)) {
    engine.Apply(page.width, page.height, bits, out.pixels.data(), out.pixels.data());
  }
  return out;
}

// Throws unless the child starts and exits with 0. args[0] must be a path, as posix_spawn does not
// search PATH, and args needs at least three entries because the failure message reads args[2].
void runToCompletion(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow the strings in args, so the loop must go by reference: copies would be
  // gone before the spawn. The cast only meets the parameter's type.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // The argument array has to end with a null pointer.
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + args[0]);
  }
  int status = 0;
  // WEXITSTATUS has a meaning only after WIFEXITED, hence the order; a child killed by a signal
  // counts as failed.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(args[0] + " failed on " + args[2]);
  }
}

class TemporaryFolder {
 public:
  TemporaryFolder() {
    // The string has to be writable, since mkdtemp puts the real name in place of the X's.
    std::string pattern = (fs::temp_directory_path() / "nuv-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
  }
  ~TemporaryFolder() {
    // Removal errors are dropped: a leftover folder is no reason to throw from a destructor.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

}  // namespace

void RunCommandCases(const DocumentPage& page, int rounds, const std::string& program) {
  const TemporaryFolder folder;
  const nuv::imageio::Page original = pageOf(page);
  const nuv::imageio::Page whitened = whitenedPageOf(page);
  const std::size_t bytes = page.bytes();

  for (const FileFormat format : {FileFormat::Png, FileFormat::Tiff}) {
    const std::string name = nuv::imageio::FormatName(format);
    const std::string input = (folder.path() / ("page." + name)).string();
    const std::string output = (folder.path() / ("whitened." + name)).string();
    const std::string encoded = (folder.path() / ("encoded." + name)).string();
    // Written once, before the rows are timed; the command rows all read this file and overwrite
    // one shared output.
    nuv::imageio::WritePages(input, {original}, format);

    char title[200];
    std::snprintf(title, sizeof title,
                  "command: bkgremoval on the %s page as %s (%.1f MB of pixels, %.1f MB file)",
                  page.bytesPerPixel == 1 ? "grey" : "RGB", nuv::imageio::FormatLabel(format),
                  static_cast<double>(bytes) / 1e6,
                  static_cast<double>(fs::file_size(input)) / 1e6);
    // The baselines here give shares of the command's time, not speed
    // targets: timing the whole command twice per round would buy nothing.
    Table table(title, Table::Pairing::kNone);
    const std::string command = "bkgremoval -q " + name + " -o " + name;
    std::vector<std::uint8_t> copy(bytes, 1);
    // Capturing by reference is enough in this table, because table.run comes in the same loop
    // pass, while these locals are still alive.
    table.add("memcpy of the page's pixels", bytes,
              [&] { std::memcpy(copy.data(), original.pixels.data(), bytes); });
    table.add(
        command, bytes,
        [&] {
          runToCompletion({program, "-q", input, "-o", output});
        },
        "memcpy of the page's pixels");
    const std::string global = "bkgremoval -q --background global";
    const std::string local = "bkgremoval -q --background local";
    // Both explicit modes are set against the default command, so their ratios show what the
    // choice of background costs.
    table.add(
        global, bytes,
        [&] {
          runToCompletion({program, "-q", "--background", "global", input, "-o", output});
        },
        command);
    table.add(
        local, bytes,
        [&] {
          runToCompletion({program, "-q", "--background", "local", input, "-o", output});
        },
        command);
    // The tone table known before the first row: a TIFF page is decoded,
    // whitened and encoded at once.
    const std::string streamed = "bkgremoval -q --background global --strength 50";
    table.add(
        streamed, bytes,
        [&] {
          runToCompletion(
              {program, "-q", "--background", "global", "--strength", "50", input, "-o", output});
        },
        global);
    // The local whitening's whole work on the decoded page, one thread.
    std::vector<std::uint8_t> localOut(bytes);
    // A new engine per call carries nothing over from the last round. The order is fixed: the
    // estimate comes before proposedStrength is read, and Create before Apply. The 600 matches the
    // dpi that pageOf sets.
    table.add(
        "local map and pass alone, one thread", bytes,
        [&] {
          CLocalBkgRemoval engine;
          engine.EstimateBackground(original.width, original.height, page.bytesPerPixel * 8,
                                    original.pixels.data(), 1, 600);
          engine.Create(engine.proposedStrength(), CImageBkgRemoval::DEFAULT_MIDTONE_VALUE);
          engine.Apply(0, original.height, original.pixels.data(), localOut.data());
        },
        local);
    table.add(
        "decode " + name + " alone", bytes, [&] { nuv::imageio::ReadPage(input, 0); }, command);
    // Goes to a third file, so neither the command's input nor its output is touched.
    table.add(
        "encode the whitened page alone", bytes,
        [&] { nuv::imageio::WritePages(encoded, {whitened}, format); }, command);
    table.run(rounds);

    // The labels must match those given to table.add, letter for letter.
    const double total = table.bestOf(command);
    const double decode = table.bestOf("decode " + name + " alone");
    const double encode = table.bestOf("encode the whitened page alone");
    char shares[240];
    const double rest = total - decode - encode;
    // With 1000 for the command, 200 for decoding and 500 for encoding, the shares are 20%, 50%
    // and 30%. If the command overlaps its stages the parts can exceed the whole: 500 against 150
    // and 400 leaves -50, so the other text gives 30% and 80% and no rest.
    if (rest >= 0) {
      std::snprintf(shares, sizeof shares,
                    "share of the command's time: decoding %.0f%%, encoding %.0f%%, the rest "
                    "(start-up, level detection, whitening, copies) %.0f%%",
                    100.0 * decode / total, 100.0 * encode / total, 100.0 * rest / total);
    } else {
      std::snprintf(shares, sizeof shares,
                    "decoding alone takes %.0f%% and encoding alone %.0f%% of the command's time: "
                    "the command overlaps them",
                    100.0 * decode / total, 100.0 * encode / total);
    }
    // Set against the local row, not the default command, because only that row is sure to do this
    // work.
    char localShare[200];
    std::snprintf(localShare, sizeof localShare,
                  "the local map and pass, on one thread, take %.1f%% of bkgremoval's time with "
                  "--background local (aim: under 10%%)",
                  100.0 * table.bestOf("local map and pass alone, one thread") /
                      table.bestOf("bkgremoval -q --background local"));
    // Peak memory of each command, over the page's pixel bytes: the page
    // once and the codec's working set is the aim, not a second page.
    std::string peaks = "peak resident memory over the page's pixel bytes:";
    struct Run {
      const char* label;
      std::vector<std::string> options;
    };
    const Run runs[] = {{"auto", {"--background", "auto"}},
                        {"global", {"--background", "global"}},
                        {"local", {"--background", "local"}},
                        {"global at 50", {"--background", "global", "--strength", "50"}}};
    for (const Run& run : runs) {
      std::vector<std::string> args = {program, "-q"};
      args.insert(args.end(), run.options.begin(), run.options.end());
      // The options go between "-q" and the input, giving for example: program -q --background
      // global --strength 50 input -o output.
      args.insert(args.end(), {input, "-o", output});
      const long kib = PeakOfCommand("/proc/self/exe", args);
      char cell[96];
      // The address test finds the first entry, which takes no comma before it; it works only
      // because run is a reference into the array.
      std::snprintf(cell, sizeof cell, "%s%s %.1f MB = %.2fx", &run == runs ? " " : ", ", run.label,
                    static_cast<double>(kib) * 1024 / 1e6,
                    static_cast<double>(kib) * 1024 / static_cast<double>(bytes));
      // A negative figure means the measurement failed; the cell formatted from it is then dropped
      // for a text such as " auto failed".
      peaks += kib < 0 ? std::string(" ") + run.label + " failed" : cell;
    }
    PrintTable(table, {shares, localShare, peaks});
  }
}

}  // namespace bench
