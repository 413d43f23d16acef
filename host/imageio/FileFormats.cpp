// Names and extensions of the formats, and recognising a file's format from
// its first bytes.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "CodecSession.h"
#include "ImageIO.h"
#include "LeptonicaPix.h"

namespace nuv {
namespace imageio {
namespace {

// Maps format names, extensions and file contents to FileFormat values, and makes zero-filled
// pages. Names and extensions share one lookup over kSpellings, whose entries are lower case, so
// text goes through LowerCase before it is compared. Detection from contents first checks that the
// path can be read, then asks Leptonica, and tries the TIFF signature itself when Leptonica's
// answer maps to no format. An unknown name or extension gives an empty optional, whereas a file
// that cannot be identified throws ImageError.
struct FormatSpelling {
  const char* spelling;
  FileFormat format;
};

// Names and file extensions, lower case.
constexpr FormatSpelling kSpellings[] = {
    {"png", FileFormat::Png},  {"jpeg", FileFormat::Jpeg}, {"jpg", FileFormat::Jpeg},
    {"jpe", FileFormat::Jpeg}, {"jfif", FileFormat::Jpeg}, {"tiff", FileFormat::Tiff},
    {"tif", FileFormat::Tiff}, {"pnm", FileFormat::Pnm},   {"pgm", FileFormat::Pnm},
    {"ppm", FileFormat::Pnm},  {"pbm", FileFormat::Pnm},   {"pam", FileFormat::Pnm},
    {"bmp", FileFormat::Bmp},  {"gif", FileFormat::Gif},   {"webp", FileFormat::Webp},
    {"jp2", FileFormat::Jp2},  {"j2k", FileFormat::Jp2},   {"j2c", FileFormat::Jp2},
};

std::string LowerCase(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, and a byte above 127 in a plain char may be negative.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::optional<FileFormat> FromLeptonica(l_int32 format) {
  switch (format) {
    case IFF_PNG:
      return FileFormat::Png;
    case IFF_JFIF_JPEG:
      return FileFormat::Jpeg;
    case IFF_PNM:
      return FileFormat::Pnm;
    case IFF_BMP:
      return FileFormat::Bmp;
    case IFF_GIF:
      return FileFormat::Gif;
    case IFF_WEBP:
      return FileFormat::Webp;
    case IFF_JP2:
      return FileFormat::Jp2;
    default:
      // Leptonica has a separate code for each TIFF compression, so the macro tests for the whole
      // group instead of a case for each.
      if (L_FORMAT_IS_TIFF(format)) return FileFormat::Tiff;
      return std::nullopt;
  }
}

// Leptonica recognises a few formats that it cannot decode into pages.
const char* UnreadableKind(l_int32 format) {
  switch (format) {
    case IFF_PS:
      return "PostScript";
    case IFF_LPDF:
      return "PDF";
    case IFF_SPIX:
      return "Leptonica's own serialised image";
    default:
      return nullptr;
  }
}

// Leptonica refuses a TIFF whose first page directory is cut off; such a
// file is a damaged TIFF, not a file of unknown kind.
bool HasTiffSignature(const std::string& path) {
  unsigned char head[4] = {};
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  if (got != sizeof head) return false;
  // After the byte order mark comes the version, 42 for classic TIFF or 43 for BigTIFF, as two
  // bytes in that order: "II" is followed by 42 0, "MM" by 0 42.
  const bool little =
      head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
  const bool big =
      head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
  return little || big;
}

void CheckReadableFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    throw ImageError(path + ": " + std::strerror(errno));
  }
  if (S_ISDIR(info.st_mode)) throw ImageError(path + ": is a folder, not an image file");
  // Tested before the open below, because opening a FIFO for reading would block until something
  // writes to it.
  if (!S_ISREG(info.st_mode)) throw ImageError(path + ": not a regular file");
  if (info.st_size == 0) throw ImageError(path + ": empty file");
  // stat succeeds without read permission on the file itself, so only an open shows whether it can
  // be read.
  FILE* probe = std::fopen(path.c_str(), "rb");
  if (probe == nullptr) throw ImageError(path + ": " + std::strerror(errno));
  std::fclose(probe);
}

}  // namespace

std::size_t BytesPerPixel(PixelFormat format) {
  return format == PixelFormat::Rgb24 ? 3 : 1;
}

Page MakePage(std::uint32_t width, std::uint32_t height, PixelFormat format, int dpi) {
  Page page;
  page.width = width;
  page.height = height;
  page.format = format;
  page.dpi = dpi;
  // Widened before multiplying: a grey page of 70000x70000 takes 4,900,000,000 bytes, which would
  // wrap in 32 bits.
  const std::uint64_t bytes = std::uint64_t{width} * height * BytesPerPixel(format);
  // Must precede assign, which throws std::length_error past max_size, and the handler below
  // catches only bad_alloc.
  if (bytes > page.pixels.max_size()) throw ImageError("page too large for memory");
  try {
    page.pixels.assign(static_cast<std::size_t>(bytes), 0);
  } catch (const std::bad_alloc&) {
    throw ImageError("out of memory for a page of " + std::to_string(width) + "x" +
                     std::to_string(height));
  }
  return page;
}

const char* FormatName(FileFormat format) {
  switch (format) {
    case FileFormat::Png:
      return "png";
    case FileFormat::Jpeg:
      return "jpeg";
    case FileFormat::Tiff:
      return "tiff";
    case FileFormat::Pnm:
      return "pnm";
    case FileFormat::Bmp:
      return "bmp";
    case FileFormat::Gif:
      return "gif";
    case FileFormat::Webp:
      return "webp";
    case FileFormat::Jp2:
      return "jp2";
  }
  // Reached only by a value that is no enumerator; without a default label, compilers can warn
  // when a new format has no case.
  return "unknown";
}

const char* FormatLabel(FileFormat format) {
  switch (format) {
    case FileFormat::Png:
      return "PNG";
    case FileFormat::Jpeg:
      return "JPEG";
    case FileFormat::Tiff:
      return "TIFF";
    case FileFormat::Pnm:
      return "PNM";
    case FileFormat::Bmp:
      return "BMP";
    case FileFormat::Gif:
      return "GIF";
    case FileFormat::Webp:
      return "WebP";
    case FileFormat::Jp2:
      return "JPEG 2000";
  }
  return "unknown";
}

std::optional<FileFormat> ParseFormatName(const std::string& name) {
  const std::string lower = LowerCase(name);
  for (const FormatSpelling& entry : kSpellings) {
    if (lower == entry.spelling) return entry.format;
  }
  return std::nullopt;
}

std::string ExtensionOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // A dot before the name belongs to a folder: in "dir.v2/scan" it is at 3 and the name starts at
  // 7. A dot at the name's start, as in "/a/.png", marks a hidden file. "scan." passes this test
  // but still gives an empty string.
  if (dot == std::string::npos || dot <= nameStart) return std::string();
  return LowerCase(path.substr(dot + 1));
}

std::optional<FileFormat> FormatForExtension(const std::string& path) {
  const std::string extension = ExtensionOf(path);
  if (extension.empty()) return std::nullopt;
  return ParseFormatName(extension);
}

WriteOptions WithExtensionVariants(const std::string& name, WriteOptions options) {
  const std::string extension = ExtensionOf(name);
  // At most one group matches; any other extension, .pnm included, leaves the caller's pnmKind
  // alone.
  if (extension == "pbm") options.pnmKind = PnmKind::Bilevel;
  if (extension == "pgm") options.pnmKind = PnmKind::Grey;
  if (extension == "ppm") options.pnmKind = PnmKind::Colour;
  if (extension == "j2k" || extension == "j2c") options.jp2Codestream = true;
  return options;
}

bool HoldsSeveralPages(FileFormat format) {
  return format == FileFormat::Tiff;
}

FileFormat DetectFileFormat(const std::string& path) {
  CheckReadableFile(path);
  // IFF_UNKNOWN maps to no format, so if the call leaves it in place, the checks below decide.
  l_int32 found = IFF_UNKNOWN;
  {
    // The braces end the session before the result is judged, so the signature check and the
    // throws run outside it.
    CodecSession session;
    findFileFormat(path.c_str(), &found);
  }
  if (const auto format = FromLeptonica(found)) return *format;
  // Comes after Leptonica's own answer, so it only decides for files that FromLeptonica could not
  // place.
  if (HasTiffSignature(path)) return FileFormat::Tiff;
  if (const char* kind = UnreadableKind(found)) {
    throw ImageError(path + ": " + kind + " files are not read; convert the pages to images first");
  }
  throw ImageError(path +
                   ": not an image file of a supported kind "
                   "(PNG, JPEG, TIFF, PNM, BMP, GIF, WebP, JPEG 2000)");
}

}  // namespace imageio
}  // namespace nuv
