#include "InputList.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ImageIO.h"
#include "PdfJob.h"

namespace nuv {
namespace bkgremoval {
namespace {

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// False with the reason in `error` when the file cannot be looked at
// (error stays 0 for anything but a regular file).
bool IsRegularFile(const std::string& path, int& error) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    error = errno;
    return false;
  }
  return S_ISREG(info.st_mode);
}

std::string Joined(const std::string& folder, const char* name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

void AddFolder(const std::string& folder, InputList& list) {
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) {
    list.problems.push_back(folder + ": cannot read this folder: " + std::strerror(errno));
    return;
  }
  std::vector<std::string> found;
  int unreadable = 0;  // why a file of the folder could not be looked at
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = Joined(folder, entry->d_name);
    int error = 0;
    const bool wanted = imageio::FormatForExtension(path) || HasPdfExtension(path);
    if (wanted && IsRegularFile(path, error)) found.push_back(path);
    if (error != 0 && error != ENOENT) unreadable = error;
  }
  closedir(directory);
  // A folder that can be listed but not searched (no x bit) names its
  // files and hides everything else about them.
  if (found.empty() && unreadable != 0) {
    list.problems.push_back(folder +
                            ": cannot read the files in this folder: " + std::strerror(unreadable));
    return;
  }
  if (found.empty()) {
    list.problems.push_back(folder + ": no image or PDF files in this folder");
    return;
  }
  std::sort(found.begin(), found.end());
  list.files.insert(list.files.end(), found.begin(), found.end());
}

}  // namespace

InputList ExpandInputs(const std::vector<std::string>& words) {
  InputList list;
  for (const std::string& word : words) {
    if (IsFolder(word)) {
      AddFolder(word, list);
    } else {
      list.files.push_back(word);
    }
  }
  return list;
}

}  // namespace bkgremoval
}  // namespace nuv
