#include "ReplacementFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "ImageIO.h"

namespace nuv {
namespace imageio {
namespace {

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void fail(const std::string& target, const char* step) {
  throw ImageError(target + ": " + step + ": " + std::strerror(errno));
}

// A rename is durable only once the folder entry is on disk as well.
void syncFolder(const std::string& folder, const std::string& target) {
  const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) fail(target, "cannot open its folder");
  const int synced = fsync(descriptor);
  const int error = errno;
  close(descriptor);
  errno = error;
  if (synced != 0) fail(target, "cannot flush its folder");
}

}  // namespace

unsigned DefaultNewFileMode() {
  // The umask can only be read by setting it; do that once, before threads
  // that create files could notice the moment it is 0.
  static const unsigned mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<unsigned>(0666 & ~mask);
  }();
  return mode;
}

ReplacementFile::ReplacementFile(std::string target, unsigned mode) : m_target(std::move(target)) {
  const std::string pattern =
      folderOf(m_target) + "/" + kReplacementPrefix + nameOf(m_target) + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  m_descriptor = mkostemp(name.data(), O_CLOEXEC);
  if (m_descriptor < 0) fail(m_target, "cannot create a temporary file beside it");
  m_temporaryPath = name.data();
  if (fchmod(m_descriptor, static_cast<mode_t>(mode)) != 0) {
    const int error = errno;
    discard();
    errno = error;
    fail(m_target, "cannot set permissions");
  }
}

ReplacementFile::~ReplacementFile() {
  discard();
}

void ReplacementFile::commit() {
  if (m_descriptor < 0) throw ImageError(m_target + ": already finished");
  // The writer wrote by name; flush whatever file now carries that name.
  const int written = open(m_temporaryPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (written < 0) fail(m_target, "temporary file vanished");
  const int synced = fsync(written);
  const int error = errno;
  close(written);
  errno = error;
  if (synced != 0) fail(m_target, "cannot flush to disk");
  if (std::rename(m_temporaryPath.c_str(), m_target.c_str()) != 0) fail(m_target, "cannot replace");
  close(m_descriptor);
  m_descriptor = -1;
  m_temporaryPath.clear();
  syncFolder(folderOf(m_target), m_target);
}

void ReplacementFile::discard() noexcept {
  if (m_descriptor < 0) return;
  unlink(m_temporaryPath.c_str());
  close(m_descriptor);
  m_descriptor = -1;
}

}  // namespace imageio
}  // namespace nuv
