/*
 * Gives standard input a path that code working on named files can open. A regular file is named
 * through its own descriptor; anything else, such as a pipe, is first copied into an unnamed
 * temporary file up to a limit. The object owns that copy, so the path lasts only as long as the
 * object does.
 */
#include "StandardInput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%g MB",
                static_cast<double>(bytes) / static_cast<double>(kBytesPerMegabyte));
  return text;
}

std::string CopyFailure(int number) {
  return "cannot make a copy of standard input in " + imageio::TemporaryFolder() + ": " +
         std::strerror(number) + " (TMPDIR chooses the folder; or name the file instead of -)";
}

// write may take only part of the bytes, so it goes on from where the last call stopped. A result
// of 0 sets no errno and is reported as EIO, so the loop cannot spin.
bool WriteAll(int descriptor, const char* bytes, std::size_t count, int& number) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t wrote = write(descriptor, bytes + done, count - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      number = wrote < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

StandardInputFile::~StandardInputFile() {
  discardCopy();
}

void StandardInputFile::discardCopy() {
  // The copy has no name: closing it gives its space back.
  if (m_copy >= 0) close(m_copy);
  // Marks the copy as gone, so the destructor does not close the descriptor number a second time
  // after a failed Open.
  m_copy = -1;
}

bool StandardInputFile::Open(std::uint64_t limitBytes, std::string& path, std::string& error) {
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
    error = CopyFailure(errno);
    return false;
  }
  std::vector<char> buffer(kCopyBufferBytes);
  std::uint64_t copied = 0;
  for (;;) {
    // Asking for one byte beyond the limit tells a stream of exactly the
    // limit from a longer one.
    const std::uint64_t wanted = std::min<std::uint64_t>(buffer.size(), limitBytes - copied + 1);
    // With a limit of 10 and 10 bytes copied, this asks for 1: getting 0 means the stream fits,
    // getting 1 makes 11 and is refused.
    const ssize_t got = read(STDIN_FILENO, buffer.data(), static_cast<std::size_t>(wanted));
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::string("cannot read standard input: ") + std::strerror(errno);
      discardCopy();
      return false;
    }
    copied += static_cast<std::uint64_t>(got);
    // Checked before the write, so the copy never grows beyond the limit.
    if (copied > limitBytes) {
      error = "standard input holds more than " + Megabytes(limitBytes) +
              ", the most its copy takes; not read further (--stdin-limit MB raises it, or "
              "name the file instead of -)";
      discardCopy();
      return false;
    }
    int number = 0;
    if (!WriteAll(m_copy, buffer.data(), static_cast<std::size_t>(got), number)) {
      error = CopyFailure(number);
      discardCopy();
      return false;
    }
  }
  // The descriptor now stands at the end of the copy, but opening this path on Linux starts a new
  // reading position at 0.
  path = NameOfDescriptor(m_copy);
  return true;
}

}  // namespace bkgremoval
}  // namespace nuv
