// Words for a POSIX shell command line, as the page offers to copy.
#ifndef NUV_PREVIEW_SHELLQUOTE_H
#define NUV_PREVIEW_SHELLQUOTE_H

#include <string>

namespace nuv {
namespace preview {

// The word as is when it holds only characters that no shell treats
// specially (letters, digits and -_./+,:=@%), otherwise in single quotes,
// each ' written as '\''.  A word starting with '-' gets "./" before it,
// so that a command does not take a file for an option.
std::string ShellQuoted(const std::string& word);

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_SHELLQUOTE_H
