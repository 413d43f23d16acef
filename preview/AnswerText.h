// The texts that answers carry: JSON strings, words for a shell command
// line, and the headers of a download.
#ifndef NUV_PREVIEW_ANSWERTEXT_H
#define NUV_PREVIEW_ANSWERTEXT_H

#include <string>

#include "ImageIO.h"

namespace nuv {
namespace preview {

// text as a JSON string literal, quotes included.  Bytes that do not form
// valid UTF-8 become U+FFFD, so that the answer always parses.
std::string JsonString(const std::string& text);

// {"error": message}
std::string JsonError(const std::string& message);

// Words for a POSIX shell command line, as the page offers to copy.
// The word as is when it holds only characters that no shell treats
// specially (letters, digits and -_./+,:=@%), otherwise in single quotes,
// each ' written as '\''.  A word starting with '-' gets "./" before it,
// so that a command does not take a file for an option.
std::string ShellQuoted(const std::string& word);

// The headers that make a browser save the whitened page under its name.
// Content-Disposition (RFC 6266) for saving as `name`: a plain ASCII
// fallback and the exact UTF-8 name.
std::string AttachmentHeader(const std::string& name);

// The Content-Type of a file format.
const char* MimeTypeOf(imageio::FileFormat format);

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_ANSWERTEXT_H
