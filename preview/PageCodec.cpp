#include "PageCodec.h"

#include <stdexcept>

#include "MemoryFile.h"

namespace nuv {
namespace preview {
namespace {

// The image layer names the file it was given; a user knows an upload by
// its own name, not by the in-memory file's.
std::string Renamed(const std::string& text, const std::string& from, const std::string& to) {
  std::string result;
  std::size_t start = 0;
  for (std::size_t found = text.find(from); found != std::string::npos;
       found = text.find(from, start)) {
    result.append(text, start, found - start).append(to);
    start = found + from.size();
  }
  return result.append(text, start, std::string::npos);
}

}  // namespace

DecodedPage DecodeFile(const std::string& path, int index, std::uint64_t pixelLimit) {
  imageio::ReadOptions options;
  options.pixelLimit = pixelLimit;
  DecodedPage decoded;
  decoded.format = imageio::detectFileFormat(path);
  decoded.pageCount = imageio::countPages(path);
  decoded.page = imageio::readPage(path, index, options);
  return decoded;
}

DecodedPage DecodeBytes(const std::string& bytes, const std::string& displayName, int index,
                        std::uint64_t pixelLimit) {
  if (bytes.empty()) throw imageio::ImageError(displayName + ": the file is empty");
  try {
    MemoryFile file;
    file.assign(bytes);
    try {
      return DecodeFile(file.path(), index, pixelLimit);
    } catch (const imageio::ImageError& error) {
      throw imageio::ImageError(Renamed(error.what(), file.path(), displayName));
    }
  } catch (const imageio::ImageError&) {
    throw;
  } catch (const std::runtime_error& error) {
    throw imageio::ImageError(displayName + ": " + error.what());
  }
}

std::string EncodePage(const imageio::Page& page, imageio::FileFormat format) {
  try {
    MemoryFile file;
    try {
      imageio::PageWriter writer(file.path(), format);
      writer.append(page);
    } catch (const imageio::ImageError& error) {
      throw imageio::ImageError(Renamed(error.what(), file.path(), "the result"));
    }
    return file.contents();
  } catch (const imageio::ImageError&) {
    throw;
  } catch (const std::runtime_error& error) {
    throw imageio::ImageError(error.what());
  }
}

}  // namespace preview
}  // namespace nuv
