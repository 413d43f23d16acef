/*
 * Matches one argv word at a time against an option's exact spellings and turns number text into
 * whole counts. The two functions share no state.
 */
#include "OptionWords.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace nuv {
namespace host {

bool TakeOptionValue(int argc, char** argv, int& index, const char* longName, const char* shortName,
                     std::string& value, std::string& error) {
  const char* word = argv[index];
  const std::size_t length = std::strlen(longName);
  // Only the long name takes "=": for "--name", "--name=" gives an empty value, while "--names=3"
  // is no match.
  if (std::strncmp(word, longName, length) == 0 && word[length] == '=') {
    value = word + length + 1;
    return true;
  }
  const bool named = std::strcmp(word, longName) == 0 ||
                     (shortName != nullptr && std::strcmp(word, shortName) == 0);
  if (!named) return false;
  if (index + 1 >= argc) {
    // Still true, so callers must look at error to notice the missing value.
    error = std::string(longName) + " needs a value";
    return true;
  }
  value = argv[++index];
  return true;
}

bool ParseAmount(const std::string& text, double unit, std::uint64_t& amount) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be the number: "12MB" stops at "M" and is refused.
  if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(value)) return false;
  const double scaled = std::round(value * unit);
  if (scaled < 1.0 || scaled > 1e18) return false;
  amount = static_cast<std::uint64_t>(scaled);
  return true;
}

}  // namespace host
}  // namespace nuv
