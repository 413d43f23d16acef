/*
 * Encodes text for three places with quoting rules of their own: JSON strings, shell words and the
 * download header. Each function walks its input once and builds a new string, keeping no state.
 * JsonString relies on SequenceLength to step over whole characters, while ShellQuoted and
 * AttachmentHeader decide byte by byte.
 */
#include "AnswerText.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace nuv {
namespace preview {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence that starts at text[i], 0 if none.
std::size_t SequenceLength(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned lowest = 0;
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to 0 like stray
  // continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    lowest = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused here, before the loop reads its bytes.
  if (i + length > text.size()) return 0;
  // Keeps the lead's payload bits: the mask is 0x1F, 0x0F or 0x07 for length 2, 3 or 4. C3 A9
  // starts with 3 and becomes 3 << 6 | 0x29 = 0xE9.
  unsigned code = lead & (0xFFu >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3Fu);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  // The lowest value refuses overlong forms: E0 80 AF decodes to 0x2F, below 0x800.
  return code < lowest || code > 0x10FFFF || surrogate ? 0 : length;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = SequenceLength(text, i);
    if (length == 0) {
      json += kReplacement;
      // Only one byte is skipped, so a valid character right behind a broken sequence survives: C3
      // 41 gives the replacement and then "A".
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      json += escaped;
    } else {
      json.append(text, i, length);
    }
    i += length;
  }
  return json + "\"";
}

std::string JsonError(const std::string& message) {
  return "{\"error\":" + JsonString(message) + "}";
}

namespace {

bool IsPlain(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero of its string, so a NUL byte has to be excluded first.
  return c != '\0' && std::strchr("-_./+,:=@%", c) != nullptr;
}

}  // namespace

std::string ShellQuoted(const std::string& word) {
  const std::string safe = !word.empty() && word[0] == '-' ? "./" + word : word;
  // An empty word is not plain and comes out as '', since it would otherwise vanish from the
  // command line.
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

std::string AttachmentHeader(const std::string& name) {
  std::string plain;
  std::string encoded;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool safe = std::isalnum(byte) != 0 || c == '.' || c == '-' || c == '_';
    // Works per byte, so a two-byte character leaves two underscores. Control characters are
    // replaced as well, which keeps line breaks out of the header.
    plain += byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\' ? c : '_';
    if (safe) {
      encoded += c;
    } else {
      // Room for exactly "%", two hex digits and the terminator.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      encoded += escaped;
    }
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

const char* MimeTypeOf(imageio::FileFormat format) {
  switch (format) {
    case imageio::FileFormat::Png:
      return "image/png";
    case imageio::FileFormat::Jpeg:
      return "image/jpeg";
    case imageio::FileFormat::Tiff:
      return "image/tiff";
    case imageio::FileFormat::Pnm:
      return "image/x-portable-anymap";
    case imageio::FileFormat::Bmp:
      return "image/bmp";
    case imageio::FileFormat::Gif:
      return "image/gif";
    case imageio::FileFormat::Webp:
      return "image/webp";
    case imageio::FileFormat::Jp2:
      return "image/jp2";
  }
  return "application/octet-stream";
}

}  // namespace preview
}  // namespace nuv
