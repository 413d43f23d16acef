// Helpers of the end-to-end tests: real child processes with their output
// collected, and the engine's own result for a page.
#ifndef NUV_TESTS_E2E_TESTSUPPORT_H
#define NUV_TESTS_E2E_TESTSUPPORT_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ImageIO.h"
#include "ScratchFolder.h"

namespace nuv {
namespace e2e {

using imageio::FileFormat;
using imageio::Page;
using imageio::PixelFormat;
using nuv_test::ScratchFolder;

// The programs under test, where the build put them, and the bundled sample
// pages.
inline const std::string kWhitener = NUV_BKGREMOVAL_PROGRAM;
inline const std::string kEngine = NUV_IMAGEENGINE_PROGRAM;
inline const std::string kSamples = NUV_SAMPLES_DIR;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NUV_E2E_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NUV_E2E_UNDER_SANITIZER 1
#endif
#endif
// Built with a sanitizer, whose quarantine and shadow memory move peaks.
#ifdef NUV_E2E_UNDER_SANITIZER
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

struct ProgramResult {
  int exitStatus = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
  long peakKiB = 0;  // the program's peak resident memory
};

// A running program whose standard output and error are pipes.
class RunningProgram {
 public:
  // Standard input is the file `input` (by default /dev/null).
  explicit RunningProgram(const std::vector<std::string>& argv,
                          const std::string& input = "/dev/null");
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Reads both pipes until `text` has appeared in the chosen stream or the
  // program has closed them; true when it appeared.
  bool WaitForText(bool inStderr, const std::string& text, std::chrono::seconds limit);
  void Signal(int number) const;
  pid_t Pid() const { return m_pid; }
  // Closes the reading end of standard output, as `| head` does once it
  // has read what it wants.
  void CloseOutput();
  // Stops reading standard output, as a reader that hangs does, and waits
  // (reading standard error meanwhile) until the pipe is full, so that the
  // program's next write waits; false when it is not full within `limit`.
  // Finish then leaves standard output unread too.
  bool StallOutput(std::chrono::seconds limit);
  // Reads to the end and reaps the program; kills it after `limit`.
  ProgramResult Finish(std::chrono::seconds limit);

 private:
  bool Pump(int timeoutMs);

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  bool m_outputStalled = false;
  ProgramResult m_result;
};

// Runs the program with standard input read from the file `input`.
ProgramResult RunProgramWithInput(const std::vector<std::string>& argv, const std::string& input);

ProgramResult RunProgram(const std::vector<std::string>& argv,
                         std::chrono::seconds limit = std::chrono::seconds(120));

// bkgremoval with `words`, its pixel budget forced to `budget` bytes
// (NUV_BKGREMOVAL_PIXEL_BUDGET), and what it says it held at once then:
// the most pages (or a PDF's images) and bytes of their pixels.  held is
// empty when the command did not say.
struct HeldAtOnce {
  unsigned long pages = 0;
  unsigned long long bytes = 0;
};
struct BudgetedRun {
  ProgramResult result;
  std::optional<HeldAtOnce> held;
};
BudgetedRun RunWithPixelBudget(std::uint64_t budget, const std::vector<std::string>& words);

// Budgets to force, for pages (or images) of `unitBytes` each, with the
// most of them each lets in at once: two and a half pages' worth, and half
// of one, which a page passes alone.
struct BudgetCase {
  const char* what;
  std::uint64_t budget;
  unsigned long most;
};
std::vector<BudgetCase> BudgetCases(std::uint64_t unitBytes);

// Expects the run to have succeeded and held at least one page, at most
// c.most, and pixels within the budget (or one page's, alone).
void ExpectHeldWithin(const BudgetedRun& run, const BudgetCase& c, std::uint64_t unitBytes);

// True when the cancel event of the process with that id still exists (a
// process that ended as it should has taken its event away).
bool CancelEventLeft(pid_t pid);

// Waits until the cancel event of the process with that id is set, as its
// signal handler sets it; false when it is not set within `limit`.  A
// signal is handled on whichever thread the kernel picks, which a busy
// machine may run later than the thread that goes on with the work.
bool WaitForCancelRequest(pid_t pid, std::chrono::seconds limit);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);
bool FileExists(const std::string& path);
// Names in a folder, hidden ones included, sorted.
std::vector<std::string> FolderEntries(const std::string& folder);

// How a test TIFF is written by libtiff itself, with settings that the
// image layer's own writer never uses.
struct TiffSettings {
  std::uint16_t compression = 1;   // COMPRESSION_NONE
  std::uint32_t rowsPerStrip = 0;  // 0: the whole page in one strip
  int orientation = 1;
  std::uint16_t resolutionUnit = 0;  // 0: no resolution tags
  float x = 0;
  float y = 0;
  bool predictor = true;  // the horizontal predictor for deflate and LZW
};

// A one-page TIFF of a grey or RGB page (with the horizontal predictor for
// deflate and LZW unless settings say none).  Fails the test when libtiff refuses.
void WriteTiffWithLibtiff(const std::string& path, const imageio::Page& page,
                          const TiffSettings& settings);

// The strength that the engine proposes for the page, as "GetBkgLevel"
// reports it (a rejected page gives 0).
int ProposedStrength(const imageio::Page& page);

// The page as the engine whitens it with that strength; strength 0 leaves
// it as it is.
imageio::Page WhitenedByEngine(const imageio::Page& page, int strength);

// What the local background whitening makes of the page, as
// "LocalBackgroundRemoval" does it: the paper map of the whole page at its
// resolution, its proposal unless a strength is given, and with
// `automatic`, where the map does not suggest the local pass, the global
// curve at the global detection's strength (ProposedStrength) unless one
// is given.  `usedLocal` and `usedStrength` say what the page got.
imageio::Page WhitenedLocally(const imageio::Page& page, std::optional<int> strength,
                              bool automatic, bool& usedLocal, int& usedStrength);

// Empty when both pages are equal; else a description of the first
// difference.
std::string PageDifference(const imageio::Page& expected, const imageio::Page& actual);

// The mean absolute difference of two pages of equal geometry.
double MeanAbsoluteDifference(const imageio::Page& a, const imageio::Page& b);

}  // namespace e2e
}  // namespace nuv

#endif  // NUV_TESTS_E2E_TESTSUPPORT_H
