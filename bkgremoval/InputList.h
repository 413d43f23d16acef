// The files that the command's INPUT words stand for.
#ifndef NUV_BKGREMOVAL_TOOL_INPUTLIST_H
#define NUV_BKGREMOVAL_TOOL_INPUTLIST_H

#include <string>
#include <vector>

namespace nuv {
namespace bkgremoval {

struct InputList {
  std::vector<std::string> files;
  // Words that stand for nothing to do, with the reason ("DIR: no image or PDF files").
  std::vector<std::string> problems;
};

// A folder stands for its regular files whose extension names an image
// format, sorted by name; hidden files (a leading dot, as the temporary
// files of unfinished outputs have) are left out, and so are sub-folders.
// Any other word stands for itself, so that a missing or unreadable file is
// reported when it is read, with the reason.
InputList ExpandInputs(const std::vector<std::string>& words);

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_INPUTLIST_H
