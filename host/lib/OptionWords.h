// Command-line words shared by the programs: options with values, and
// amounts such as megapixels or megabytes.
#ifndef NUV_HOST_OPTIONWORDS_H
#define NUV_HOST_OPTIONWORDS_H

#include <cstdint>
#include <string>

namespace nuv {
namespace host {

// True when argv[index] is the option `longName` ("--name=value" or
// "--name value") or `shortName` ("-n value"; null when there is none).
// `value` is then set and index moved past it, or `error` set when the
// value is missing.  False, with nothing changed, for any other word.
bool TakeOptionValue(int argc, char** argv, int& index, const char* longName, const char* shortName,
                     std::string& value, std::string& error);

// A positive decimal number, fractions allowed ("0.5"), times `unit` and
// rounded to a whole count; false for anything else or a count that
// rounds to 0 or exceeds 10^18.
bool ParseAmount(const std::string& text, double unit, std::uint64_t& amount);

constexpr double kPixelsPerMegapixel = 1e6;

}  // namespace host
}  // namespace nuv

#endif  // NUV_HOST_OPTIONWORDS_H
