#include "OutputPlan.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "OutputTarget.h"
#include "PathNames.h"
#include "PdfJob.h"

namespace nuv {
namespace bkgremoval {
namespace {

bool IsStandardStream(const std::string& name) {
  return name == kStandardStream;
}

// The extension a file written as --format asks gets: the format's usual
// one, or a variant's own (pgm, j2k).
std::string ExtensionFor(const std::string& formatWord) {
  const std::string word = imageio::ExtensionOf("x." + formatWord);
  const auto format = imageio::ParseFormatName(word);
  if (format == imageio::FileFormat::Jpeg) return "jpg";
  if (format == imageio::FileFormat::Tiff) return "tif";
  if (word == "pbm" || word == "pgm" || word == "ppm" || word == "j2k" || word == "j2c") {
    return word;
  }
  return format ? imageio::FormatName(*format) : word;
}

// The name with its extension replaced by the one --format asks for.
std::string RenamedFor(const std::string& name, const std::string& formatWord) {
  const std::string extension = imageio::ExtensionOf(name);
  const std::string stem =
      extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
  return stem + "." + ExtensionFor(formatWord);
}

bool MakeFolders(const std::string& folder, std::string& error) {
  std::string partial;
  std::size_t start = 0;
  while (start <= folder.size()) {
    const auto slash = folder.find('/', start);
    partial = folder.substr(0, slash == std::string::npos ? folder.size() : slash);
    if (!partial.empty() && mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
      error = "cannot create the folder " + partial + ": " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = folder + " is not a folder";
    return false;
  }
  return true;
}

// A name for the file that path stands for, the same however it is
// spelled: the real path of its folder and its own name.
std::string CanonicalTarget(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(imageio::FolderOf(path).c_str(), resolved) == nullptr) return path;
  return std::string(resolved) + "/" + imageio::NameOf(path);
}

std::string OutputFor(const Options& options, const InputFile& input) {
  if (options.inPlace) return input.path;
  if (!options.output.empty()) return options.output;
  const std::string name =
      options.format.empty() ? input.relative : RenamedFor(input.relative, options.format);
  return options.outDir + (options.outDir.back() == '/' ? "" : "/") + name;
}

// What the output is to hold (see Job::outputType); false with a reason
// for an -o name whose extension names no format, or another than --format.
bool OutputTypeFor(const Options& options, const Job& job, std::string& type, std::string& error) {
  const std::string extension =
      IsStandardStream(job.output) ? "" : imageio::ExtensionOf(job.output);
  const auto named = imageio::ParseFormatName(extension);
  if (options.output.empty()) {
    // Named after the input: its extension is its own affair.
    type = !options.format.empty() ? options.format : named ? extension : "";
    return true;
  }
  if (extension == "pdf") {
    // A PDF is written from a PDF, its images whitened in place.
    if (!IsStandardStream(job.input) && !IsPdfInput(job.input)) {
      error = job.output + ": a PDF is written from a PDF input only; name an image format";
      return false;
    }
    if (!options.format.empty()) {
      error = "--format " + options.format + " and the name " + job.output + " ask for two formats";
      return false;
    }
    type = extension;
    return true;
  }
  if (!extension.empty() && !named) {
    error = job.output + ": ." + extension +
            " is not a format that is written (png, jpg, tif, pnm, pbm, pgm, ppm, bmp, gif, "
            "webp, jp2, j2k, or pdf from a PDF); name the file so, or give --format";
    return false;
  }
  if (named && !options.format.empty() && imageio::ParseFormatName(options.format) != named) {
    error = "--format " + options.format + " and the name " + job.output + " ask for two formats";
    return false;
  }
  type = named ? extension : options.format;
  return true;
}

// The file an output name will write, however it is spelled and whatever
// links lead to it.
std::string WrittenFile(const imageio::OutputTarget& target) {
  return target.kind == imageio::OutputKind::PassThrough ? target.path
                                                         : CanonicalTarget(target.path);
}

bool NotOlderThan(const std::string& output, const std::string& input) {
  struct stat out {};
  struct stat in {};
  if (stat(output.c_str(), &out) != 0 || stat(input.c_str(), &in) != 0) return false;
  return out.st_mtim.tv_sec > in.st_mtim.tv_sec ||
         (out.st_mtim.tv_sec == in.st_mtim.tv_sec && out.st_mtim.tv_nsec >= in.st_mtim.tv_nsec);
}

// Inputs already planned, by their file and by the file they write; and
// every input of the batch, by the file its name leads to.
struct Planned {
  std::map<std::string, std::string> outputs;  // written file -> input
  std::map<std::pair<dev_t, ino_t>, std::string> files;
  std::map<std::string, std::string> inputs;  // file the name leads to -> input
};

void NoteInputs(const std::vector<InputFile>& inputs, Planned& planned) {
  for (const InputFile& input : inputs) {
    if (IsStandardStream(input.path)) continue;
    try {
      planned.inputs.emplace(WrittenFile(imageio::ResolveOutputTarget(input.path)), input.path);
    } catch (const imageio::ImageError&) {
      // Nothing could be written there either.
    }
  }
}

// The other input of the batch whose file the output would replace, or
// null: it might be read before it is replaced, or after, and so be lost.
// (A hard link of an input is not one: the replacement leaves its file.)
const std::string* OtherInputAt(const Job& job, const std::string& written,
                                const Planned& planned) {
  const auto found = planned.inputs.find(written);
  return found != planned.inputs.end() && found->second != job.input ? &found->second : nullptr;
}

enum class Verdict { Take, Duplicate, Skip, Refuse };

Verdict CheckJob(const Options& options, Job& job, Planned& planned, std::string& message) {
  if (!OutputTypeFor(options, job, job.outputType, message)) return Verdict::Refuse;
  imageio::OutputTarget target;
  try {
    target = imageio::ResolveOutputTarget(job.output);
  } catch (const imageio::ImageError& error) {
    message = error.what();
    return Verdict::Refuse;
  }
  if (WritesPageImages(job)) {
    message = PageImagesRefusal(job);
    if (!message.empty()) return Verdict::Refuse;
  }
  const std::string written = WrittenFile(target);
  const bool streams = IsStandardStream(job.input) || IsStandardStream(job.output);
  const bool replacesInput = !streams && (written == CanonicalTarget(job.input) ||
                                          imageio::SameExistingFile(job.output, job.input));
  if (replacesInput && !options.inPlace) {
    message = job.output + " is the input " + job.input +
              " itself; give another output or --in-place to replace inputs";
    return Verdict::Refuse;
  }
  if (!streams && !options.inPlace && target.kind != imageio::OutputKind::PassThrough) {
    if (const std::string* other = OtherInputAt(job, written, planned)) {
      message = job.input + " would be written to " + job.output + ", which is the input " +
                *other + "; give another output folder";
      return Verdict::Refuse;
    }
  }
  struct stat info {};
  if (options.inPlace && stat(job.input.c_str(), &info) == 0) {
    // Another name of a file already planned (a link, the same name again)
    // would whiten it twice.
    const auto [first, fresh] =
        planned.files.emplace(std::make_pair(info.st_dev, info.st_ino), job.input);
    if (!fresh) {
      message = job.input + " is " + first->second + " again; it is whitened once";
      return Verdict::Duplicate;
    }
  }
  const auto [earlier, fresh] = planned.outputs.emplace(written, job.input);
  if (!fresh) {
    message =
        "both " + earlier->second + " and " + job.input + " would be written to " + job.output;
    return Verdict::Refuse;
  }
  // The page images' own names are looked at as each is written.
  if (options.inPlace || WritesPageImages(job)) return Verdict::Take;
  switch (CheckExistingOutput(job.output, job.source(), options.noClobber, options.skipExisting,
                              message)) {
    case ExistingOutput::Write:
      return Verdict::Take;
    case ExistingOutput::Overwrite:
      job.overwrites = true;
      return Verdict::Take;
    case ExistingOutput::Leave:
      break;
  }
  return Verdict::Skip;
}

// A PDF's page images take the names NAME-p001.png, NAME-p002.png, ...
// however many pages it turns out to have; another output or input of the
// batch by such a name would be lost to one of them, whichever is written
// first.  Refused before any work, as two inputs with one output are.
bool RefusePageImageClashes(const std::vector<Job>& jobs, const Planned& planned,
                            std::string& error) {
  // The name a PDF's page images are made from is not written itself.
  std::set<std::string> namesOnly;
  for (const Job& job : jobs) {
    if (WritesPageImages(job)) namesOnly.insert(job.input);
  }
  for (const Job& job : jobs) {
    if (!WritesPageImages(job) || IsStandardStream(job.output)) continue;
    std::string written;
    try {
      written = WrittenFile(imageio::ResolveOutputTarget(job.output));
    } catch (const imageio::ImageError&) {
      continue;  // refused where it is written
    }
    for (const auto& [file, input] : planned.outputs) {
      const int page = PageImageNumber(file, written);
      if (page == 0 || namesOnly.count(input) != 0) continue;
      error = "both " + input + " and page " + std::to_string(page) + " of " + job.input +
              " would be written to " + PageImageName(job.output, page - 1);
      return false;
    }
    for (const auto& [file, input] : planned.inputs) {
      const int page = PageImageNumber(file, written);
      if (page == 0 || input == job.input) continue;
      error = "page " + std::to_string(page) + " of " + job.input + " would be written to " +
              PageImageName(job.output, page - 1) + ", which is the input " + input +
              "; give another output folder";
      return false;
    }
  }
  return true;
}

}  // namespace

ExistingOutput CheckExistingOutput(const std::string& output, const std::string& input,
                                   bool noClobber, bool skipExisting, std::string& note) {
  note.clear();
  struct stat info {};
  if (IsStandardStream(output) || stat(output.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return ExistingOutput::Write;
  }
  if (noClobber) {
    note = output + " exists; left as it is (--no-clobber)";
    return ExistingOutput::Leave;
  }
  if (skipExisting && NotOlderThan(output, input)) return ExistingOutput::Leave;
  return ExistingOutput::Overwrite;
}

bool WritesPageImages(const Job& job) {
  return imageio::ParseFormatName(job.outputType).has_value() && !IsStandardStream(job.input) &&
         IsPdfInput(job.source());
}

std::string PageImagesRefusal(const Job& job) {
  imageio::OutputTarget target;
  try {
    target = imageio::ResolveOutputTarget(job.output);
  } catch (const imageio::ImageError& error) {
    return error.what();
  }
  if (target.kind != imageio::OutputKind::PassThrough) return std::string();
  // They would land beside it: in the working folder for "-", in /dev for
  // a device.
  return "the page images of " + job.input + " are files of their own (" +
         imageio::NameOf(PageImageName(job.output, 0)) + ", ...), which " +
         (target.standardOutput ? std::string("standard output") : job.output) +
         " cannot hold; give -o NAME." + job.outputType + " or --out-dir";
}

std::string PageImageName(const std::string& output, int page) {
  const std::size_t slash = output.rfind('/');
  const std::size_t dot = output.rfind('.');
  char number[16];
  std::snprintf(number, sizeof number, "-p%03d", page + 1);
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return output + number;
  }
  return output.substr(0, dot) + number + output.substr(dot);
}

int PageImageNumber(const std::string& file, const std::string& output) {
  // PageImageName(output, page) is prefix + "-pNNN" + suffix.
  const std::size_t slash = output.rfind('/');
  std::size_t dot = output.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = output.size();
  const std::string prefix = output.substr(0, dot) + "-p";
  const std::string suffix = output.substr(dot);
  if (file.size() < prefix.size() + 3 + suffix.size() ||
      file.compare(0, prefix.size(), prefix) != 0 ||
      file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return 0;
  }
  const std::string digits =
      file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int page = std::stoi(digits);
  return page > 0 && PageImageName(output, page - 1) == file ? page : 0;
}

bool PlanJobs(const Options& options, const std::vector<InputFile>& inputs, BatchPlan& plan,
              std::string& error) {
  if (!options.output.empty() && inputs.size() > 1) {
    error = "-o takes one input file; " + std::to_string(inputs.size()) +
            " were given (use --out-dir for several)";
    return false;
  }
  if (!options.outDir.empty() && !options.dryRun && !MakeFolders(options.outDir, error)) {
    return false;
  }
  Planned planned;
  NoteInputs(inputs, planned);
  for (const InputFile& input : inputs) {
    Job job;
    job.input = input.path;
    job.output = OutputFor(options, input);
    std::string message;
    switch (CheckJob(options, job, planned, message)) {
      case Verdict::Take:
        plan.jobs.push_back(job);
        break;
      case Verdict::Skip:
        plan.skipped.push_back(job);
        if (!message.empty()) plan.notes.push_back(message);
        break;
      case Verdict::Duplicate:
        plan.notes.push_back(message);
        break;
      case Verdict::Refuse:
        error = message;
        return false;
    }
  }
  return RefusePageImageClashes(plan.jobs, planned, error);
}

bool MakeOutputFolders(const std::vector<Job>& jobs, std::string& error) {
  std::set<std::string> made;
  for (const Job& job : jobs) {
    if (IsStandardStream(job.output)) continue;
    const std::string folder = imageio::FolderOf(job.output);
    if (made.insert(folder).second && !MakeFolders(folder, error)) return false;
  }
  return true;
}

bool CheckLogFile(const std::string& logFile, const BatchPlan& plan, std::string& error) {
  if (logFile.empty()) return true;
  const std::string logName = CanonicalTarget(logFile);
  for (const std::vector<Job>* jobs : {&plan.jobs, &plan.skipped}) {
    for (const Job& job : *jobs) {
      for (const std::string* path : {&job.input, &job.output}) {
        if (IsStandardStream(*path)) continue;
        if (logName == CanonicalTarget(*path) || imageio::SameExistingFile(logFile, *path)) {
          error = "the log file " + logFile + " is " +
                  (path == &job.input ? "the input " : "the output ") + *path +
                  "; give another --log-file";
          return false;
        }
      }
    }
  }
  return true;
}

bool WritesToStandardOutput(const std::vector<Job>& jobs) {
  struct stat standardOutput {};
  const bool haveStandardOutput = fstat(STDOUT_FILENO, &standardOutput) == 0;
  for (const Job& job : jobs) {
    if (IsStandardStream(job.output)) return true;
    struct stat info {};
    if (haveStandardOutput && stat(job.output.c_str(), &info) == 0 &&
        info.st_dev == standardOutput.st_dev && info.st_ino == standardOutput.st_ino) {
      return true;
    }
  }
  return false;
}

imageio::FileFormat OutputFormat(const Job& job, imageio::FileFormat inputFormat) {
  const auto named = imageio::ParseFormatName(job.outputType);
  return named ? *named : inputFormat;
}

imageio::WriteOptions OutputVariants(const Job& job, const imageio::WriteOptions& options) {
  return job.outputType.empty() ? options
                                : imageio::WithExtensionVariants("x." + job.outputType, options);
}

void PrintPlan(const BatchPlan& plan, bool inPlace, FILE* stream) {
  int overwriting = 0;
  for (const Job& job : plan.jobs) {
    if (WritesPageImages(job)) {
      std::fprintf(stream, "%s -> %s, %s, ... (a file per page image)\n", job.input.c_str(),
                   PageImageName(job.output, 0).c_str(), PageImageName(job.output, 1).c_str());
      continue;
    }
    const char* what = inPlace ? " (in place)" : job.overwrites ? " (replaces the file there)" : "";
    std::fprintf(stream, "%s -> %s%s\n", job.input.c_str(), job.output.c_str(), what);
    if (job.overwrites) ++overwriting;
  }
  for (const Job& job : plan.skipped) {
    std::fprintf(stream, "%s -> %s: exists, left as it is\n", job.input.c_str(),
                 job.output.c_str());
  }
  std::fprintf(stream, "dry run: %zu file%s would be written", plan.jobs.size(),
               plan.jobs.size() == 1 ? "" : "s");
  if (overwriting > 0) std::fprintf(stream, ", %d over an existing file", overwriting);
  if (!plan.skipped.empty()) std::fprintf(stream, "; %zu left as they are", plan.skipped.size());
  std::fprintf(stream, "; nothing was written\n");
  std::fflush(stream);
}

}  // namespace bkgremoval
}  // namespace nuv
