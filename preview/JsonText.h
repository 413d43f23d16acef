// Composing the small JSON answers of the page's requests.
#ifndef NUV_PREVIEW_JSONTEXT_H
#define NUV_PREVIEW_JSONTEXT_H

#include <string>

namespace nuv {
namespace preview {

// text as a JSON string literal, quotes included.  Bytes that do not form
// valid UTF-8 become U+FFFD, so that the answer always parses.
std::string JsonString(const std::string& text);

// {"error": message}
std::string JsonError(const std::string& message);

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_JSONTEXT_H
