/*
 * Builds the name and type headers of a download as plain text, each function working from its
 * argument alone.
 */
#include "DownloadHeaders.h"

#include <cctype>
#include <cstdio>

namespace nuv {
namespace preview {

std::string AttachmentHeader(const std::string& name) {
  std::string plain;
  std::string encoded;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool safe = std::isalnum(byte) != 0 || c == '.' || c == '-' || c == '_';
    // Both forms go byte by byte: "é" (C3 A9) becomes "__" in the fallback and "%C3%A9" in the
    // exact name. Replacing quotes, backslashes and control bytes keeps a name from ending the
    // quoted string or the header line.
    plain += byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\' ? c : '_';
    if (safe) {
      encoded += c;
    } else {
      // Room for '%', two hex digits and the terminator; an unsigned byte never needs more.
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
  // Reached only by a value outside the cases above.
  return "application/octet-stream";
}

}  // namespace preview
}  // namespace nuv
