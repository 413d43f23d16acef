#include "StandardInput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "ReplacementFile.h"

namespace nuv {
namespace bkgremoval {
namespace {

constexpr std::size_t kCopyBufferBytes = 1024 * 1024;

std::string NameOfDescriptor(int descriptor) {
  return "/proc/self/fd/" + std::to_string(descriptor);
}

}  // namespace

StandardInputFile::~StandardInputFile() {
  if (m_copy >= 0) close(m_copy);
}

bool StandardInputFile::Open(std::string& path, std::string& error) {
  struct stat info {};
  if (fstat(STDIN_FILENO, &info) != 0) {
    error = std::string("cannot read standard input: ") + std::strerror(errno);
    return false;
  }
  if (S_ISREG(info.st_mode)) {
    path = NameOfDescriptor(STDIN_FILENO);
    return true;
  }
  m_copy = imageio::CreateUnnamedTemporaryFile();
  if (m_copy < 0) {
    error = std::string("cannot make a copy of standard input: ") + std::strerror(errno);
    return false;
  }
  std::vector<char> buffer(kCopyBufferBytes);
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::string("cannot read standard input: ") + std::strerror(errno);
      return false;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t wrote = write(m_copy, buffer.data() + done, static_cast<size_t>(got - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        error = std::string("cannot make a copy of standard input: ") +
                std::strerror(wrote < 0 ? errno : EIO);
        return false;
      }
      done += wrote;
    }
  }
  path = NameOfDescriptor(m_copy);
  return true;
}

}  // namespace bkgremoval
}  // namespace nuv
