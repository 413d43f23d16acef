/*
 * Makes one shell word of a file name, adding the "./" first so that the test for plain characters
 * and the quoting see the final word.
 */
#include "ShellQuote.h"

#include <cstring>

namespace nuv {
namespace preview {
namespace {

bool IsPlain(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL, so without the first test a NUL would pass as plain.
  return c != '\0' && std::strchr("-_./+,:=@%", c) != nullptr;
}

}  // namespace

std::string ShellQuoted(const std::string& word) {
  const std::string safe = !word.empty() && word[0] == '-' ? "./" + word : word;
  bool plain = !safe.empty();
  for (const char c : safe) plain = plain && IsPlain(c);
  if (plain) return safe;
  std::string quoted = "'";
  for (const char c : safe) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace preview
}  // namespace nuv
