#include "TiffDirectoryChain.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "ImageIO.h"

namespace nuv {
namespace imageio {
namespace {

// More pages than any document has; a longer chain is a damaged one.
constexpr int kMaxDirectories = 1 << 16;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Layout of one flavour of TIFF.
struct Flavour {
  bool bigEndian;
  unsigned offsetBytes;  // 4 classic, 8 BigTIFF
  unsigned countBytes;   // 2 classic, 8 BigTIFF
  unsigned entryBytes;   // 12 classic, 20 BigTIFF
};

class ChainReader {
 public:
  ChainReader(const std::string& path, FILE* file, std::uint64_t size)
      : m_path(path), m_file(file), m_size(size) {}

  bool read(std::uint64_t offset, unsigned bytes, bool bigEndian, std::uint64_t& value) {
    unsigned char buffer[8];
    if (offset > m_size || bytes > m_size - offset) return false;
    if (fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    if (std::fread(buffer, 1, bytes, m_file) != bytes) return false;
    value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
      const unsigned index = bigEndian ? i : bytes - 1 - i;
      value = (value << 8) | buffer[index];
    }
    return true;
  }

  [[noreturn]] void fail(const std::string& reason) const {
    throw ImageError(m_path + ": damaged or truncated TIFF: " + reason);
  }

  std::uint64_t size() const { return m_size; }

 private:
  const std::string& m_path;
  FILE* m_file;
  std::uint64_t m_size;
};

Flavour readFlavour(ChainReader& reader, std::uint64_t& firstOffset) {
  std::uint64_t order = 0;
  if (!reader.read(0, 2, true, order)) reader.fail("no header");
  Flavour flavour{};
  if (order == 0x4D4D) {
    flavour.bigEndian = true;
  } else if (order == 0x4949) {
    flavour.bigEndian = false;
  } else {
    reader.fail("no byte order mark");
  }
  std::uint64_t version = 0;
  if (!reader.read(2, 2, flavour.bigEndian, version)) reader.fail("no header");
  if (version == 42) {
    flavour.offsetBytes = 4;
    flavour.countBytes = 2;
    flavour.entryBytes = 12;
    if (!reader.read(4, 4, flavour.bigEndian, firstOffset)) reader.fail("no header");
  } else if (version == 43) {
    flavour.offsetBytes = 8;
    flavour.countBytes = 8;
    flavour.entryBytes = 20;
    if (!reader.read(8, 8, flavour.bigEndian, firstOffset)) reader.fail("no header");
  } else {
    reader.fail("unknown version " + std::to_string(version));
  }
  return flavour;
}

}  // namespace

int countTiffDirectories(const std::string& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) throw ImageError(path + ": " + std::strerror(errno));
  if (fseeko(file.get(), 0, SEEK_END) != 0) throw ImageError(path + ": cannot seek");
  const off_t end = ftello(file.get());
  if (end < 0) throw ImageError(path + ": cannot seek");

  ChainReader reader(path, file.get(), static_cast<std::uint64_t>(end));
  std::uint64_t offset = 0;
  const Flavour flavour = readFlavour(reader, offset);
  std::set<std::uint64_t> visited;
  int pages = 0;
  while (offset != 0) {
    const std::string which = "the directory of page " + std::to_string(pages + 1);
    if (pages == kMaxDirectories) reader.fail("more than " + std::to_string(pages) + " pages");
    if (!visited.insert(offset).second) reader.fail(which + " loops back to an earlier page");
    std::uint64_t entries = 0;
    if (!reader.read(offset, flavour.countBytes, flavour.bigEndian, entries)) {
      reader.fail(which + " lies past the end of the file");
    }
    if (entries > reader.size() / flavour.entryBytes) {
      reader.fail(which + " runs past the end of the file");
    }
    const std::uint64_t next = offset + flavour.countBytes + entries * flavour.entryBytes;
    if (!reader.read(next, flavour.offsetBytes, flavour.bigEndian, offset)) {
      reader.fail(which + " runs past the end of the file");
    }
    ++pages;
  }
  if (pages == 0) reader.fail("no pages");
  return pages;
}

}  // namespace imageio
}  // namespace nuv
