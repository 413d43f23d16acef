// Where each input's result goes, checked before any work starts, so that
// no input is ever overwritten by accident, no two inputs write to the same
// file, and a name that would write nonsense (an unknown extension, a
// device that must not be written over) is refused up front.
#ifndef NUV_BKGREMOVAL_TOOL_OUTPUTPLAN_H
#define NUV_BKGREMOVAL_TOOL_OUTPUTPLAN_H

#include <string>
#include <vector>

#include "ImageIO.h"
#include "InputList.h"
#include "Options.h"

namespace nuv {
namespace bkgremoval {

// "-" as an input or output: standard input or output.
constexpr const char* kStandardStream = "-";

struct Job {
  std::string input;   // as messages name it: the word or the path found, "-" for standard input
  std::string output;  // "-" for standard output
  // What the output holds, as an extension or --format word ("png",
  // "pgm", "j2k"); empty: the input's own format.
  std::string outputType;
  // Where the input is read when that is not `input` (standard input's copy).
  std::string readFrom;
  bool overwrites = false;  // replaces an existing file that is not its input

  const std::string& source() const { return readFrom.empty() ? input : readFrom; }
};

struct BatchPlan {
  std::vector<Job> jobs;
  // Outputs that exist and are left alone: --no-clobber, --skip-existing.
  std::vector<Job> skipped;
  // Lines for standard error: the second names of one file with
  // --in-place, the outputs --no-clobber leaves alone.
  std::vector<std::string> notes;
};

// False with a reason when -o is given for more than one file, an output
// would replace an input without --in-place, two inputs would write to one
// output, an output cannot be written over (a folder, a block device: see
// OutputTarget.h), an -o name's extension names no format that is written,
// or the output folder cannot be made.  Makes the output folder, except
// for a dry run.
bool PlanJobs(const Options& options, const std::vector<InputFile>& inputs, BatchPlan& plan,
              std::string& error);

// Makes the folders the jobs write into (for -r, the input's structure
// under --out-dir).
bool MakeOutputFolders(const std::vector<Job>& jobs, std::string& error);

// False with a reason when the log file is one of the inputs or outputs,
// which the log lines would be appended to.
bool CheckLogFile(const std::string& logFile, const BatchPlan& plan, std::string& error);

// True when one of the outputs is this process's standard output ("-", or
// a name such as /dev/stdout that leads to it).
bool WritesToStandardOutput(const std::vector<Job>& jobs);

// The output file's format: the one its type names, else the input's.
imageio::FileFormat OutputFormat(const Job& job, imageio::FileFormat inputFormat);

// The write options with the variants the job's type asks for (.pgm,
// .j2k, ...).
imageio::WriteOptions OutputVariants(const Job& job, const imageio::WriteOptions& options);

// An existing output and the options --no-clobber and --skip-existing:
// Write when there is no file to replace (a new name, a FIFO, a device),
// Overwrite when the file is replaced, Leave when it stays as it is (note
// then says why, or is empty for --skip-existing, which counts it only).
enum class ExistingOutput { Write, Overwrite, Leave };
ExistingOutput CheckExistingOutput(const std::string& output, const std::string& input,
                                   bool noClobber, bool skipExisting, std::string& note);

// True when the job writes a PDF input's page images as files of their
// own (--format or -o NAME.png), named by PageImageName, rather than the
// job's output itself.
bool WritesPageImages(const Job& job);
// Why the page images of a job that writes them have no place, or empty:
// its output is standard output, a FIFO or a device, beside which they
// would land (in the working folder, in /dev).
std::string PageImagesRefusal(const Job& job);
// The name of page `page`'s image (0-based): the output's name with
// -pNNN before its extension.
std::string PageImageName(const std::string& output, int page);
// The page (1-based) that PageImageName(output, page - 1) names when that
// is file, spelled alike (both folder and name, or both names alone), or 0.
int PageImageNumber(const std::string& file, const std::string& output);

// What a dry run prints: a line per input, then what would be done.
void PrintPlan(const BatchPlan& plan, bool inPlace, FILE* stream);

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_OUTPUTPLAN_H
