/*
 * Decides from the text alone, without resolving names, whether a host is loopback. A Host header
 * first loses its port in HostPart, whose empty result means refusal; a listening address goes
 * straight to the name check, so one with a port does not match.
 */
#include "HostGuard.h"

#include <cctype>

namespace nuv {
namespace preview {
namespace {

// Empty text is no number, so "localhost:" with nothing after the colon is refused.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// "127.a.b.c" with four numbers 0..255.
bool IsLoopbackIPv4(const std::string& host) {
  std::size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    // The last part takes all that remains: "127.0.0.1.5" leaves "1.5", which fails the digit
    // test.
    const std::size_t end = part < 3 ? host.find('.', start) : host.size();
    if (end == std::string::npos) return false;
    const std::string number = host.substr(start, end - start);
    // Digits and length are checked first, so std::stoi can neither throw nor overflow.
    if (!AllDigits(number) || number.size() > 3 || std::stoi(number) > 255) return false;
    if (part == 0 && number != "127") return false;
    start = end + 1;
  }
  return true;
}

bool IsLoopbackName(std::string host) {
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!host.empty() && host.back() == '.') host.pop_back();  // "localhost." is localhost
  return host == "localhost" || host == "[::1]" || host == "::1" || IsLoopbackIPv4(host);
}

// The host part of "host", "host:port", "[v6]" or "[v6]:port"; empty when
// the port is not a number.
std::string HostPart(const std::string& header) {
  if (!header.empty() && header.front() == '[') {
    const std::size_t close = header.find(']');
    if (close == std::string::npos) return std::string();
    const std::string rest = header.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !AllDigits(rest.substr(1)))) return std::string();
    return header.substr(0, close + 1);
  }
  // A bare "::1" splits at its first colon and ":1" is no port, so in a header IPv6 needs its
  // brackets.
  const std::size_t colon = header.find(':');
  if (colon == std::string::npos) return header;
  if (!AllDigits(header.substr(colon + 1))) return std::string();
  return header.substr(0, colon);
}

}  // namespace

bool IsLoopbackHostHeader(const std::string& hostHeader) {
  const std::string host = HostPart(hostHeader);
  return !host.empty() && IsLoopbackName(host);
}

bool IsLoopbackListenAddress(const std::string& host) {
  return IsLoopbackName(host);
}

}  // namespace preview
}  // namespace nuv
