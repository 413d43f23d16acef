#include "OutputPlan.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace nuv {
namespace bkgremoval {
namespace {

std::string NameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The name with its extension replaced by the format's usual one.
std::string RenamedFor(const std::string& name, imageio::FileFormat format) {
  const auto dot = name.find_last_of('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const char* extension = format == imageio::FileFormat::Jpeg   ? "jpg"
                          : format == imageio::FileFormat::Tiff ? "tif"
                                                                : imageio::formatName(format);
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
  if (realpath(FolderOf(path).c_str(), resolved) == nullptr) return path;
  return std::string(resolved) + "/" + NameOf(path);
}

bool SameExistingFile(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

std::string OutputFor(const Options& options, const std::string& input) {
  if (options.inPlace) return input;
  if (!options.output.empty()) return options.output;
  const std::string name =
      options.format ? RenamedFor(NameOf(input), *options.format) : NameOf(input);
  return options.outDir + (options.outDir.back() == '/' ? "" : "/") + name;
}

bool CheckJob(const Options& options, const Job& job, std::map<std::string, std::string>& taken,
              std::string& error) {
  const bool replacesInput = CanonicalTarget(job.output) == CanonicalTarget(job.input) ||
                             SameExistingFile(job.output, job.input);
  if (replacesInput && !options.inPlace) {
    error = job.output + " is the input " + job.input +
            " itself; give another output or --in-place to replace inputs";
    return false;
  }
  const auto [earlier, fresh] = taken.emplace(CanonicalTarget(job.output), job.input);
  if (!fresh) {
    error = "both " + earlier->second + " and " + job.input + " would be written to " + job.output;
    return false;
  }
  return true;
}

}  // namespace

bool PlanJobs(const Options& options, const std::vector<std::string>& inputs,
              std::vector<Job>& jobs, std::string& error) {
  if (!options.output.empty() && inputs.size() > 1) {
    error = "-o takes one input file; " + std::to_string(inputs.size()) +
            " were given (use --out-dir for several)";
    return false;
  }
  if (!options.outDir.empty() && !MakeFolders(options.outDir, error)) return false;
  std::map<std::string, std::string> taken;
  for (const std::string& input : inputs) {
    Job job{input, OutputFor(options, input)};
    if (!CheckJob(options, job, taken, error)) return false;
    jobs.push_back(job);
  }
  return true;
}

imageio::FileFormat OutputFormat(const Job& job, imageio::FileFormat inputFormat) {
  const auto named = imageio::formatForExtension(job.output);
  return named ? *named : inputFormat;
}

}  // namespace bkgremoval
}  // namespace nuv
