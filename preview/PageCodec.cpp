#include "PageCodec.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

namespace nuv {
namespace preview {
namespace {

[[noreturn]] void Fail(const char* step) {
  throw std::runtime_error(std::string("in-memory file: ") + step + ": " + std::strerror(errno));
}

// An anonymous file that lives in memory only, with a name under /proc by
// which the path-based image layer can read and write it.  Uploaded pages
// are decoded and results encoded through such files, so that nothing is
// ever left on disk, not even after a crash.
class MemoryFile {
 public:
  // Throws std::runtime_error when the system refuses one.
  MemoryFile();
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // "/proc/self/fd/N": valid in this process while the object lives.
  const std::string& path() const { return m_path; }

  // Replaces the contents.  Throws std::runtime_error.
  void assign(const std::string& bytes);
  // The current contents, whoever wrote them by path.  Throws
  // std::runtime_error.
  std::string contents() const;

 private:
  int m_descriptor = -1;
  std::string m_path;
};

MemoryFile::MemoryFile() {
  m_descriptor = memfd_create("bkgremoval-preview", MFD_CLOEXEC);
  if (m_descriptor < 0) Fail("cannot create");
  m_path = "/proc/self/fd/" + std::to_string(m_descriptor);
}

MemoryFile::~MemoryFile() {
  close(m_descriptor);
}

void MemoryFile::assign(const std::string& bytes) {
  if (ftruncate(m_descriptor, 0) != 0) Fail("cannot empty");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written =
        pwrite(m_descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (written < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write");
    }
    done += static_cast<std::size_t>(written);
  }
}

std::string MemoryFile::contents() const {
  struct stat status {};
  if (fstat(m_descriptor, &status) != 0) Fail("cannot measure");
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got =
        pread(m_descriptor, &bytes[done], bytes.size() - done, static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail("cannot read");
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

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

DecodedPage DecodePdf(PdfSource source, int index, std::uint64_t pixelLimit) {
  PdfPage page = ReadPdfPage(source, index, pixelLimit);
  DecodedPage decoded;
  decoded.page = std::move(page.image);
  decoded.pageCount = page.pageCount;
  decoded.pdf = std::move(source);
  return decoded;
}

}  // namespace

DecodedPage DecodeFile(const std::string& path, int index, std::uint64_t pixelLimit) {
  if (pdf::LooksLikePdf(path)) return DecodePdf(PdfSource{path, nullptr, path}, index, pixelLimit);
  imageio::ReadOptions options;
  options.pixelLimit = pixelLimit;
  DecodedPage decoded;
  decoded.format = imageio::DetectFileFormat(path);
  decoded.pageCount = imageio::CountPages(path);
  decoded.page = imageio::ReadPage(path, index, options);
  return decoded;
}

DecodedPage DecodeBytes(std::string bytes, const std::string& displayName, int index,
                        std::uint64_t pixelLimit) {
  if (bytes.empty()) throw imageio::ImageError(displayName + ": the file is empty");
  if (LooksLikePdf(bytes)) {
    return DecodePdf(PdfSource{std::string(), std::make_shared<const std::string>(std::move(bytes)),
                               displayName},
                     index, pixelLimit);
  }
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

FileCheck CheckFiles(const std::vector<std::string>& paths) {
  FileCheck check;
  for (const std::string& path : paths) {
    try {
      if (pdf::LooksLikePdf(path)) {
        PdfPageCount(path);
      } else {
        imageio::CountPages(path);
      }
      check.readable.push_back(path);
    } catch (const std::exception& error) {
      check.problems.push_back(error.what());
    }
  }
  return check;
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
