/*
 * Turns the command's input words into the list of files to read, by looking at the file system.
 * ExpandInputs takes the words in order and hands each folder to AddFolder, which opens it, lets
 * Walk fill one FolderWalk by recursion and then copies the findings into the caller's InputList.
 * A folder that cannot be read, or that gives no page, becomes a line in problems, and the next
 * word is taken.
 */
#include "InputList.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ImageIO.h"
#include "PathNames.h"
#include "PdfJob.h"

namespace nuv {
namespace bkgremoval {
namespace {

// How many names a notice shows of each kind.
constexpr std::size_t kNamesShown = 3;

// stat follows links, so a link to a folder counts as a folder when it is an input word. A path
// that cannot be looked at gives false, and ExpandInputs then passes it on as a file.
bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string Joined(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// A page file (an image or a PDF) by its name, or, for a name without an
// extension, by its contents.
bool IsPageFile(const std::string& path) {
  if (imageio::FormatForExtension(path) || HasPdfExtension(path)) return true;
  // An extension that names no known format settles it: "notes.txt" is turned down without being
  // opened.
  if (!imageio::ExtensionOf(path).empty()) return false;
  if (IsPdfInput(path)) return true;
  try {
    imageio::DetectFileFormat(path);
    return true;
  } catch (const imageio::ImageError&) {
    return false;
  }
}

// What one folder word's walk finds.
struct FolderWalk {
  explicit FolderWalk(const FolderScan& scanned) : scan(scanned) {}

  // A reference, so the FolderScan has to outlive the walk, as it does in AddFolder.
  const FolderScan& scan;
  bool haveOutputFolder = false;
  struct stat outputFolder {};
  std::vector<InputFile> pages;
  std::vector<std::string> folders;  // left out: without -r all, with -r links to folders
  std::vector<std::string> others;   // files that are not pages
  int unreadable = 0;                // why an entry of a folder could not be looked at
  std::vector<std::string> problems;
};

// Compares device and inode, so the output folder is recognised under any spelling of its path and
// through links.
bool IsOutputFolder(const FolderWalk& walk, const struct stat& info) {
  return walk.haveOutputFolder && info.st_dev == walk.outputFolder.st_dev &&
         info.st_ino == walk.outputFolder.st_ino;
}

// Skipping names with a leading dot also drops "." and "..", without which a recursive Walk would
// enter the same folder again and again. The order is by bytes: "p10" comes before "p2".
std::vector<std::string> SortedEntries(DIR* directory) {
  std::vector<std::string> names;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Adds what folder holds to walk, depth first; relative is the path so far below the input word,
// either empty or ending in a slash. The caller opens and closes directory, and a level's handle
// stays open while its sub-folders are walked.
void Walk(const std::string& folder, const std::string& relative, DIR* directory,
          FolderWalk& walk) {
  for (const std::string& name : SortedEntries(directory)) {
    const std::string path = Joined(folder, name);
    const std::string below = relative + name;
    struct stat info {};
    // lstat describes a link itself, so that links can be told apart below. ENOENT means that the
    // entry vanished after it was listed, and it is passed over; another error is kept for
    // AddFolder's message.
    if (lstat(path.c_str(), &info) != 0) {
      if (errno != ENOENT) walk.unreadable = errno;
      continue;
    }
    const bool link = S_ISLNK(info.st_mode);
    if (link && stat(path.c_str(), &info) != 0) {
      walk.others.push_back(below);
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      // Tested before the branch below, so that the output folder is not named in the notice as a
      // sub-folder left out.
      if (IsOutputFolder(walk, info)) continue;
      if (!walk.scan.recursive || link) {
        walk.folders.push_back(below + "/");
        continue;
      }
      DIR* inner = opendir(path.c_str());
      if (inner == nullptr) {
        walk.problems.push_back(path + ": cannot read this folder: " + std::strerror(errno));
        continue;
      }
      Walk(path, below + "/", inner, walk);
      closedir(inner);
    } else if (S_ISREG(info.st_mode) && IsPageFile(path)) {
      // The file type is tested before IsPageFile, so a FIFO without an extension is not opened,
      // which could block.
      walk.pages.push_back(InputFile{path, below});
    } else {
      walk.others.push_back(below);
    }
  }
}

std::string Counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Five names a to e give "a, b, c, ..."; exactly three give "a, b, c" without the dots.
std::string FirstNames(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i) {
    text += (i == 0 ? "" : ", ") + names[i];
  }
  if (names.size() > kNamesShown) text += ", ...";
  return text;
}

// One line for what the walk left out, or "" when it left nothing out.
std::string LeftOutNotice(const std::string& folder, const FolderWalk& walk) {
  std::vector<std::string> parts;
  if (!walk.folders.empty()) {
    parts.push_back(walk.scan.recursive
                        ? Counted(walk.folders.size(), "link to a folder", "links to folders") +
                              " (" + FirstNames(walk.folders) + "; links are not followed)"
                        : Counted(walk.folders.size(), "sub-folder", "sub-folders") + " (" +
                              FirstNames(walk.folders) + "; -r takes sub-folders)");
  }
  if (!walk.others.empty()) {
    parts.push_back(
        Counted(walk.others.size(), "file that is not a page", "files that are not pages") + " (" +
        FirstNames(walk.others) + ")");
  }
  if (parts.empty()) return std::string();
  std::string line = folder + ": left out " + parts[0];
  if (parts.size() > 1) line += " and " + parts[1];
  return line;
}

void AddFolder(const std::string& folder, const FolderScan& scan, InputList& list) {
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) {
    list.problems.push_back(folder + ": cannot read this folder: " + std::strerror(errno));
    return;
  }
  FolderWalk walk(scan);
  // An output folder that does not exist yet makes stat fail, and then nothing is skipped.
  walk.haveOutputFolder =
      !scan.outputFolder.empty() && stat(scan.outputFolder.c_str(), &walk.outputFolder) == 0;
  Walk(folder, "", directory, walk);
  closedir(directory);
  list.problems.insert(list.problems.end(), walk.problems.begin(), walk.problems.end());
  const std::string notice = LeftOutNotice(folder, walk);
  if (!notice.empty()) list.notices.push_back(notice);
  // A folder that can be listed but not searched (no x bit) names its
  // files and hides everything else about them.
  if (walk.pages.empty() && walk.unreadable != 0) {
    list.problems.push_back(
        folder + ": cannot read the files in this folder: " + std::strerror(walk.unreadable));
    return;
  }
  if (walk.pages.empty()) {
    list.problems.push_back(folder + ": no image or PDF files in this folder");
    return;
  }
  list.files.insert(list.files.end(), walk.pages.begin(), walk.pages.end());
}

}  // namespace

InputList ExpandInputs(const std::vector<std::string>& words, const FolderScan& scan) {
  InputList list;
  for (const std::string& word : words) {
    if (word != "-" && IsFolder(word)) {
      AddFolder(word, scan, list);
    } else {
      // "gone/", which is no folder, is still named "gone" under --out-dir.
      const std::size_t end = word.find_last_not_of('/');
      // "scans/gone//" is cut to "scans/gone"; a word of slashes alone is kept whole. Only the
      // name is cut, while path keeps the word as given.
      const std::string name = end == std::string::npos ? word : word.substr(0, end + 1);
      list.files.push_back(InputFile{word, imageio::NameOf(name)});
    }
  }
  return list;
}

}  // namespace bkgremoval
}  // namespace nuv
