/*
 * Keeps one memory-backed descriptor for the life of the object and derives the path from its
 * number. Reads and writes pass explicit offsets, so they neither use nor move the descriptor's
 * file position. System failures in these steps, other than interruptions, end in Fail, which
 * throws with the errno text.
 */
#include "MemoryFile.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace nuv {
namespace preview {
namespace {

[[noreturn]] void Fail(const char* step) {
  throw std::runtime_error(std::string("in-memory file: ") + step + ": " + std::strerror(errno));
}

}  // namespace

MemoryFile::MemoryFile() {
  m_descriptor = memfd_create("bkgremoval-preview", MFD_CLOEXEC);
  if (m_descriptor < 0) Fail("cannot create");
  m_path = "/proc/self/fd/" + std::to_string(m_descriptor);
}

MemoryFile::~MemoryFile() {
  close(m_descriptor);
}

void MemoryFile::assign(const std::string& bytes) {
  // Emptying first keeps the tail of longer old contents from surviving behind shorter new ones.
  if (ftruncate(m_descriptor, 0) != 0) Fail("cannot empty");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written =
        pwrite(m_descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (written < 0) {
      // A signal interrupted the call before it moved any bytes, so the same range is tried again.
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
    // The file became shorter after it was measured; the resize below then drops the unread zero
    // bytes.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace preview
}  // namespace nuv
