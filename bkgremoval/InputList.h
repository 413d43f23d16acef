// The files that the command's INPUT words stand for.
#ifndef NUV_BKGREMOVAL_TOOL_INPUTLIST_H
#define NUV_BKGREMOVAL_TOOL_INPUTLIST_H

#include <string>
#include <vector>

namespace nuv {
namespace bkgremoval {

struct InputFile {
  std::string path;      // the word itself, or the folder word joined with the path found
  std::string relative;  // its name under --out-dir: its own, or with -r its path below the folder
};

struct InputList {
  std::vector<InputFile> files;
  // Words that stand for nothing to do, with the reason ("DIR: no image or PDF files").
  std::vector<std::string> problems;
  // One line per folder word that held what is not taken: its sub-folders
  // (without -r) and its files that are not pages, counted, first names.
  std::vector<std::string> notices;
};

struct FolderScan {
  bool recursive = false;  // -r: the sub-folders too (not links to folders)
  // Not walked when met inside an input folder: the output folder, so that
  // a second run does not take the first run's results for inputs.
  std::string outputFolder;
};

// A folder stands for its page files, sorted by their path below it: the
// regular files whose extension names an image format or PDF, and those
// without an extension whose contents are an image or a PDF.  Hidden files (a leading dot,
// as the temporary files of unfinished outputs have) are left out without
// a word.  Any other word stands for itself, so that a missing or
// unreadable file is reported when it is read, with the reason.
InputList ExpandInputs(const std::vector<std::string>& words, const FolderScan& scan);

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_INPUTLIST_H
