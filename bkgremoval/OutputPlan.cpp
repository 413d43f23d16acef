#include "OutputPlan.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "OutputTarget.h"
#include "PathNames.h"

namespace nuv {
namespace bkgremoval {
namespace {

// The name with its extension replaced by the format's usual one.
std::string RenamedFor(const std::string& name, imageio::FileFormat format) {
  const auto dot = name.find_last_of('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const char* extension = format == imageio::FileFormat::Jpeg   ? "jpg"
                          : format == imageio::FileFormat::Tiff ? "tif"
                                                                : imageio::FormatName(format);
  return stem + "." + extension;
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

// The file an output name will write, however it is spelled and whatever
// links lead to it.
std::string WrittenFile(const std::string& output) {
  const imageio::OutputTarget target = imageio::ResolveOutputTarget(output);
  return target.kind == imageio::OutputKind::PassThrough ? target.path
                                                         : CanonicalTarget(target.path);
}

std::string OutputFor(const Options& options, const std::string& input) {
  if (options.inPlace) return input;
  if (!options.output.empty()) return options.output;
  const std::string name =
      options.format ? RenamedFor(imageio::NameOf(input), *options.format) : imageio::NameOf(input);
  return options.outDir + (options.outDir.back() == '/' ? "" : "/") + name;
}

// Inputs already planned, by their file and by the file they write.
struct Planned {
  std::map<std::string, std::string> outputs;  // written file -> input
  std::map<std::pair<dev_t, ino_t>, std::string> files;
};

enum class Verdict { Take, Duplicate, Refuse };

Verdict CheckJob(const Options& options, const Job& job, Planned& planned, std::string& message) {
  std::string written;
  try {
    written = WrittenFile(job.output);
  } catch (const imageio::ImageError& error) {
    message = error.what();
    return Verdict::Refuse;
  }
  const bool replacesInput =
      written == CanonicalTarget(job.input) || imageio::SameExistingFile(job.output, job.input);
  if (replacesInput && !options.inPlace) {
    message = job.output + " is the input " + job.input +
              " itself; give another output or --in-place to replace inputs";
    return Verdict::Refuse;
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
  return Verdict::Take;
}

}  // namespace

bool PlanJobs(const Options& options, const std::vector<std::string>& inputs,
              std::vector<Job>& jobs, std::vector<std::string>& notes, std::string& error) {
  if (!options.output.empty() && inputs.size() > 1) {
    error = "-o takes one input file; " + std::to_string(inputs.size()) +
            " were given (use --out-dir for several)";
    return false;
  }
  if (!options.outDir.empty() && !MakeFolders(options.outDir, error)) return false;
  Planned planned;
  for (const std::string& input : inputs) {
    Job job{input, OutputFor(options, input)};
    std::string message;
    switch (CheckJob(options, job, planned, message)) {
      case Verdict::Take:
        jobs.push_back(job);
        break;
      case Verdict::Duplicate:
        notes.push_back(message);
        break;
      case Verdict::Refuse:
        error = message;
        return false;
    }
  }
  return true;
}

bool CheckLogFile(const std::string& logFile, const std::vector<Job>& jobs, std::string& error) {
  if (logFile.empty()) return true;
  const std::string logName = CanonicalTarget(logFile);
  for (const Job& job : jobs) {
    for (const std::string* path : {&job.input, &job.output}) {
      if (logName == CanonicalTarget(*path) || imageio::SameExistingFile(logFile, *path)) {
        error = "the log file " + logFile + " is " +
                (path == &job.input ? "the input " : "the output ") + *path +
                "; give another --log-file";
        return false;
      }
    }
  }
  return true;
}

bool WritesToStandardOutput(const std::vector<Job>& jobs) {
  struct stat standardOutput {};
  if (fstat(STDOUT_FILENO, &standardOutput) != 0) return false;
  for (const Job& job : jobs) {
    struct stat info {};
    if (stat(job.output.c_str(), &info) == 0 && info.st_dev == standardOutput.st_dev &&
        info.st_ino == standardOutput.st_ino) {
      return true;
    }
  }
  return false;
}

imageio::FileFormat OutputFormat(const Job& job, imageio::FileFormat inputFormat) {
  const auto named = imageio::FormatForExtension(job.output);
  return named ? *named : inputFormat;
}

}  // namespace bkgremoval
}  // namespace nuv
