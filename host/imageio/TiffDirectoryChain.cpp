/*
 * Follows the links from one TIFF page directory to the next, checks that each directory lies
 * inside the file, and remembers recent walks for the whole process. Walk reads the header and
 * then calls ReadDirectory for each link until a link of 0, with every read going through
 * ChainReader and its bounds check. The public functions open the file and take its identity
 * before walking, so that a kept chain is tied to the state of the file it came from. TiffChainFor
 * returns a kept chain only after reading the wanted page's directory again; the kept chains sit
 * behind a mutex and are shared as const.
 */
#include "TiffDirectoryChain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "ImageIO.h"

namespace nuv {
namespace imageio {
namespace {

// More pages than any document has; a longer chain is a damaged one.
constexpr std::size_t kMaxDirectories = 1 << 16;

// Files whose walks are kept: the documents of a batch are read one after
// another, a few at a time.
constexpr std::size_t kKeptChains = 16;

// Closes the file on every way out, exceptions included. It cannot be copied, since two copies
// would close the same descriptor twice. When open fails the constructor throws, so the destructor
// does not run on -1.
class Descriptor {
 public:
  explicit Descriptor(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (m_fd < 0) throw ImageError(path + ": " + std::strerror(errno));
  }
  ~Descriptor() { close(m_fd); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return m_fd; }

 private:
  int m_fd;
};

// What tells one state of a file from another without reading it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  // Also moves when the modification time is set back by hand, so that such a file does not pass
  // for the old one.
  timespec changed{};

  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

// Asks the open descriptor, not the path, so the identity is that of the very file being read even
// if another one takes over its name meanwhile.
FileIdentity IdentityOf(const std::string& path, int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) throw ImageError(path + ": " + std::strerror(errno));
  FileIdentity identity;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  identity.modified = info.st_mtim;
  identity.changed = info.st_ctim;
  return identity;
}

// Puts the most significant byte first: the little-endian bytes 2A 00 are taken as 00, then 2A,
// giving 42. count is at most 8, the bytes that the result can hold.
std::uint64_t Decode(const unsigned char* bytes, unsigned count, bool bigEndian) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned index = bigEndian ? i : count - 1 - i;
    value = (value << 8) | bytes[index];
  }
  return value;
}

// Reads at given offsets with pread, so no file position is shared between calls. It keeps a
// reference to the path and does not own the descriptor: both must outlive it.
class ChainReader {
 public:
  ChainReader(const std::string& path, int fd, std::uint64_t size)
      : m_path(path), m_fd(fd), m_size(size) {}

  // False when the bytes do not lie wholly inside the file.
  bool read(std::uint64_t offset, std::size_t bytes, unsigned char* into) const {
    // Compared by subtraction, because offset + bytes could wrap round for an offset from a
    // damaged file. In a file of 100 bytes, 8 bytes at offset 96 are refused, as 8 > 100 - 96.
    if (offset > m_size || bytes > m_size - offset) return false;
    // A short read also counts as failure, as when the file has shrunk since its size was taken.
    return pread(m_fd, into, bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
  }

  // bytes must not exceed the 8 of the buffer; value is left alone on failure.
  bool read(std::uint64_t offset, unsigned bytes, bool bigEndian, std::uint64_t& value) const {
    unsigned char buffer[8];
    if (!read(offset, bytes, buffer)) return false;
    value = Decode(buffer, bytes, bigEndian);
    return true;
  }

  [[noreturn]] void fail(const std::string& reason) const {
    throw ImageError(m_path + ": damaged or truncated TIFF: " + reason);
  }

  std::uint64_t size() const { return m_size; }

 private:
  const std::string& m_path;
  int m_fd;
  std::uint64_t m_size;
};

unsigned OffsetBytes(const TiffChain& chain) {
  return chain.bigTiff ? 8 : 4;
}
unsigned CountBytes(const TiffChain& chain) {
  return chain.bigTiff ? 8 : 2;
}
// Tag and type take 2 bytes each, then come the count and the value or its offset: 2 + 2 + 4 + 4 =
// 12, or 2 + 2 + 8 + 8 = 20 in BigTIFF.
unsigned EntryBytes(const TiffChain& chain) {
  return chain.bigTiff ? 20 : 12;
}

std::uint64_t ReadHeader(const ChainReader& reader, TiffChain& chain) {
  std::uint64_t order = 0;
  // Both bytes of a valid mark are equal, so the order they are read in does not matter yet;
  // everything after them is read in the order they name.
  if (!reader.read(0, 2, true, order)) reader.fail("no header");
  if (order == 0x4D4D) {
    chain.bigEndian = true;
  } else if (order == 0x4949) {
    chain.bigEndian = false;
  } else {
    reader.fail("no byte order mark");
  }
  std::uint64_t version = 0;
  if (!reader.read(2, 2, chain.bigEndian, version)) reader.fail("no header");
  if (version != 42 && version != 43) reader.fail("unknown version " + std::to_string(version));
  chain.bigTiff = version == 43;
  std::uint64_t first = 0;
  if (!reader.read(chain.bigTiff ? 8 : 4, OffsetBytes(chain), chain.bigEndian, first)) {
    reader.fail("no header");
  }
  return first;
}

// Bytes of one value of a TIFF field type; 0 for types that readers skip.
std::uint64_t TypeBytes(std::uint64_t type) {
  switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
      return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
      return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
    case 16:  // LONG8
    case 17:  // SLONG8
    case 18:  // IFD8
      return 8;
    default:
      return 0;
  }
}

// PastTheEnd: not even the entry count can be read. CutShort: the count can be read, but something
// that belongs to the directory lies outside the file.
enum class DirectoryState { Whole, PastTheEnd, CutShort };

// Reads the directory at `offset` and the offset it links to.  A directory
// is whole when its entries, its link and every value that its entries
// keep outside it lie inside the file: a file cut short within those
// values has lost the page's size or layout as surely as one cut within
// the directory.
DirectoryState ReadDirectory(const ChainReader& reader, const TiffChain& chain,
                             std::uint64_t offset, std::uint64_t& next,
                             std::vector<unsigned char>& buffer) {
  std::uint64_t entries = 0;
  if (!reader.read(offset, CountBytes(chain), chain.bigEndian, entries)) {
    return DirectoryState::PastTheEnd;
  }
  // Checked before the multiplication and the resize, so that a damaged count can neither overflow
  // nor ask for more memory than about the file's size. A classic file of 1200 bytes can hold at
  // most 100 entries.
  if (entries > reader.size() / EntryBytes(chain)) return DirectoryState::CutShort;
  const std::size_t entryBlock = static_cast<std::size_t>(entries) * EntryBytes(chain);
  buffer.resize(entryBlock + OffsetBytes(chain));
  if (!reader.read(offset + CountBytes(chain), buffer.size(), buffer.data())) {
    return DirectoryState::CutShort;
  }
  next = Decode(buffer.data() + entryBlock, OffsetBytes(chain), chain.bigEndian);
  const unsigned valueBytes = OffsetBytes(chain);
  for (std::size_t i = 0; i < entries; ++i) {
    const unsigned char* entry = buffer.data() + i * EntryBytes(chain);
    const std::uint64_t bytes = TypeBytes(Decode(entry + 2, 2, chain.bigEndian));
    const std::uint64_t count = Decode(entry + 4, valueBytes, chain.bigEndian);
    // Values that fit the entry's own value field need no check: in classic TIFF 4 / 2 = 2 SHORTs
    // fit and a third moves them all outside, while for a RATIONAL 4 / 8 = 0, so even one lies
    // outside.
    if (bytes == 0 || count <= valueBytes / bytes) continue;
    const std::uint64_t at = Decode(entry + 4 + valueBytes, valueBytes, chain.bigEndian);
    // The order matters: the first test keeps count * bytes from overflowing, the second keeps
    // size - at from wrapping below 0.
    if (count > reader.size() / bytes || at > reader.size() || count * bytes > reader.size() - at) {
      return DirectoryState::CutShort;
    }
  }
  return DirectoryState::Whole;
}

TiffChain Walk(const ChainReader& reader) {
  TiffChain chain;
  std::uint64_t offset = ReadHeader(reader, chain);
  std::unordered_set<std::uint64_t> visited;
  std::vector<unsigned char> buffer;
  while (offset != 0) {
    const std::size_t pages = chain.offsets.size();
    const std::string which = "the directory of page " + std::to_string(pages + 1);
    if (pages == kMaxDirectories) reader.fail("more than " + std::to_string(pages) + " pages");
    // Without this a chain that links back would be followed until the page limit and reported as
    // too long.
    if (!visited.insert(offset).second) reader.fail(which + " loops back to an earlier page");
    chain.offsets.push_back(offset);
    // offset goes in by value as the place to read and by reference as the link to fill in, so the
    // loop moves on to the next directory.
    switch (ReadDirectory(reader, chain, offset, offset, buffer)) {
      case DirectoryState::Whole:
        break;
      case DirectoryState::PastTheEnd:
        // fail does not return, so control cannot fall into the next case.
        reader.fail(which + " lies past the end of the file");
      case DirectoryState::CutShort:
        reader.fail(which + " runs past the end of the file");
    }
  }
  // Reached when the header's own link is 0.
  if (chain.offsets.empty()) reader.fail("no pages");
  return chain;
}

struct KeptChain {
  std::string path;
  FileIdentity identity;
  std::shared_ptr<const TiffChain> chain;
};

// Kept in order of use, the latest first, so the last element is the one to drop. Chains are
// handed out as shared pointers, so one dropped here lives on for whoever still holds it.
class KeptChains {
 public:
  std::shared_ptr<const TiffChain> find(const std::string& path, const FileIdentity& identity) {
    const std::lock_guard<std::mutex> hold(m_mutex);
    for (auto it = m_chains.begin(); it != m_chains.end(); ++it) {
      if (it->path != path || !(it->identity == identity)) continue;
      // Moves the node to the front without copying it, so the iterator is still good for the
      // return.
      m_chains.splice(m_chains.begin(), m_chains, it);
      return it->chain;
    }
    return nullptr;
  }

  void keep(const std::string& path, const FileIdentity& identity,
            std::shared_ptr<const TiffChain> chain) {
    const std::lock_guard<std::mutex> hold(m_mutex);
    // Takes out the walk of an earlier state of the file, so a path has at most one chain here.
    m_chains.remove_if([&path](const KeptChain& kept) { return kept.path == path; });
    m_chains.push_front(KeptChain{path, identity, std::move(chain)});
    if (m_chains.size() > kKeptChains) m_chains.pop_back();
  }

 private:
  std::mutex m_mutex;
  std::list<KeptChain> m_chains;
};

KeptChains& ProcessKeptChains() {
  static KeptChains chains;
  return chains;
}

std::shared_ptr<const TiffChain> WalkAndKeep(const std::string& path, const ChainReader& reader,
                                             const FileIdentity& identity) {
  // When the walk throws, nothing is kept, and a damaged file is walked again at the next call.
  auto chain = std::make_shared<const TiffChain>(Walk(reader));
  try {
    ProcessKeptChains().keep(path, identity, chain);
  } catch (const std::bad_alloc&) {
    // Not kept: the next read walks again.
  }
  return chain;
}

}  // namespace

TiffChain WalkTiffChain(const std::string& path) {
  const Descriptor file(path);
  const FileIdentity identity = IdentityOf(path, file.get());
  return Walk(ChainReader(path, file.get(), static_cast<std::uint64_t>(identity.size)));
}

std::shared_ptr<const TiffChain> WalkAndKeepTiffChain(const std::string& path) {
  const Descriptor file(path);
  // Taken before the walk: if the file changes during it, the chain is kept under the old identity
  // and a later lookup with the new one does not find it.
  const FileIdentity identity = IdentityOf(path, file.get());
  const ChainReader reader(path, file.get(), static_cast<std::uint64_t>(identity.size));
  return WalkAndKeep(path, reader, identity);
}

std::shared_ptr<const TiffChain> TiffChainFor(const std::string& path, std::size_t page) {
  const Descriptor file(path);
  const FileIdentity identity = IdentityOf(path, file.get());
  const ChainReader reader(path, file.get(), static_cast<std::uint64_t>(identity.size));
  std::shared_ptr<const TiffChain> kept = ProcessKeptChains().find(path, identity);
  // A page beyond the kept chain leads to a fresh walk, not an error; the caller has to check the
  // page against the chain it gets.
  if (kept && page < kept->offsets.size()) {
    // A file rewritten within the granularity of its time stamps keeps its
    // identity; its pages then have to be where they were.
    const std::uint64_t expected = page + 1 < kept->offsets.size() ? kept->offsets[page + 1] : 0;
    std::uint64_t next = 0;
    std::vector<unsigned char> buffer;
    // Any other outcome falls through to a fresh walk, which either replaces the kept chain or
    // throws with the reason.
    if (ReadDirectory(reader, *kept, kept->offsets[page], next, buffer) == DirectoryState::Whole &&
        next == expected) {
      return kept;
    }
  }
  return WalkAndKeep(path, reader, identity);
}

}  // namespace imageio
}  // namespace nuv
