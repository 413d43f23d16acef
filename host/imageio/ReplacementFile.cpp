#include "ReplacementFile.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "ImageIO.h"
#include "PathNames.h"

namespace nuv {
namespace imageio {
namespace {

// Fewer, larger writes: a page is megabytes.
constexpr std::size_t kStreamBufferBytes = 1024 * 1024;
// How often a pass-through that waits looks at stopRequested.
constexpr int kWaitPollMs = 50;

[[noreturn]] void fail(const std::string& target, const char* step, int error) {
  throw ImageError(target + ": " + step + ": " + std::strerror(error));
}

[[noreturn]] void fail(const std::string& target, const char* step) {
  fail(target, step, errno);
}

// A rename is durable only once the folder entry is on disk as well.
void SyncFolder(const std::string& folder, const std::string& target) {
  const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) fail(target, "cannot open its folder");
  const int synced = fsync(descriptor);
  const int error = errno;
  close(descriptor);
  if (synced != 0) fail(target, "cannot flush its folder", error);
}

// The stream's operations on the descriptor.  A failed write is kept in
// the sink, so that the message can say why, whichever codec wrote.
ssize_t SinkWrite(void* cookie, const char* data, size_t size) {
  auto* sink = static_cast<ReplacementFile::Sink*>(cookie);
  size_t done = 0;
  while (done < size) {
    const ssize_t wrote = write(sink->descriptor, data + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (sink->error == 0) sink->error = wrote < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(wrote);
  }
  // Short of size marks the stream's error; glibc wants no negative count.
  return static_cast<ssize_t>(done);
}

ssize_t SinkRead(void* cookie, char* data, size_t size) {
  auto* sink = static_cast<ReplacementFile::Sink*>(cookie);
  for (;;) {
    const ssize_t got = read(sink->descriptor, data, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

int SinkSeek(void* cookie, off64_t* offset, int whence) {
  auto* sink = static_cast<ReplacementFile::Sink*>(cookie);
  const off64_t position = lseek64(sink->descriptor, *offset, whence);
  if (position < 0) return -1;
  *offset = position;
  return 0;
}

// The descriptor stays the file's, closed and checked on its own.
int SinkClose(void*) {
  return 0;
}

// Opens the pass-through target for writing without blocking on a FIFO
// that has no reader yet; -1 when stopRequested said yes first.
int OpenPassThrough(const std::string& path, const std::string& target,
                    const std::function<bool()>& stopRequested) {
  for (;;) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor >= 0) return descriptor;
    if (errno != ENXIO && errno != EINTR) fail(target, "cannot open");
    if (stopRequested && stopRequested()) return -1;
    poll(nullptr, 0, kWaitPollMs);
  }
}

// True when a write to the descriptor may wait for its reader without end:
// a blocking pipe, socket or terminal, such as the standard output this
// process shares with others and so cannot make non-blocking.
bool MayStall(int descriptor) {
  struct stat info {};
  const int flags = fcntl(descriptor, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) == 0 && fstat(descriptor, &info) == 0 &&
         !S_ISREG(info.st_mode);
}

// Writes the bytes; false when stopRequested said yes while it waited for
// room.  Where a write could block (see MayStall), it waits for room with
// poll and then writes no more than a pipe takes at once, so that a reader
// that stops reading cannot hold a stop request up.
bool WriteAll(int descriptor, const char* data, std::size_t size, const std::string& target,
              const std::function<bool()>& stopRequested) {
  const bool mayStall = MayStall(descriptor);
  while (size > 0) {
    if (mayStall) {
      pollfd room{descriptor, POLLOUT, 0};
      if (poll(&room, 1, kWaitPollMs) <= 0) {
        if (stopRequested && stopRequested()) return false;
        continue;
      }
    }
    const ssize_t wrote =
        write(descriptor, data, mayStall ? std::min<std::size_t>(size, PIPE_BUF) : size);
    if (wrote > 0) {
      data += wrote;
      size -= static_cast<std::size_t>(wrote);
      continue;
    }
    if (wrote < 0 && errno != EAGAIN && errno != EINTR) fail(target, "cannot write");
    if (stopRequested && stopRequested()) return false;
    pollfd room{descriptor, POLLOUT, 0};
    poll(&room, 1, kWaitPollMs);
  }
  return true;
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

// Unnamed where the file system supports it; else named for a moment and
// removed at once.
std::string TemporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && base[0] != '\0' ? base : "/tmp";
}

int CreateUnnamedTemporaryFile() {
  const std::string folder = TemporaryFolder();
  const int descriptor = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (descriptor >= 0) return descriptor;
  std::string pattern = folder + "/" + kReplacementPrefix + "spool.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) unlink(name.data());
  return named;
}

ReplacementFile::ReplacementFile(std::string target) : m_target(std::move(target)) {
  m_resolved = ResolveOutputTarget(m_target);
  if (m_resolved.standardOutput) m_target = "standard output";
  // A file its owner made read-only is not replaced behind their back, as
  // cp, convert and a shell's > do not write over it either (root may).
  if (m_resolved.kind == OutputKind::ExistingFile &&
      faccessat(AT_FDCWD, m_resolved.path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", m_resolved.mode);
    throw ImageError(m_target + ": is read-only (mode " + mode +
                     ") for this user; not replaced (make it writable to replace it)");
  }
  if (m_resolved.kind == OutputKind::PassThrough) {
    openSpool();
  } else {
    openTemporaryBeside();
  }
  openStream();
}

ReplacementFile::~ReplacementFile() {
  discard();
}

void ReplacementFile::openTemporaryBeside() {
  const std::string pattern =
      FolderOf(m_resolved.path) + "/" + kReplacementPrefix + NameOf(m_resolved.path) + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  m_sink.descriptor = mkostemp(name.data(), O_CLOEXEC);
  if (m_sink.descriptor < 0) fail(m_target, "cannot create a temporary file beside it");
  m_temporaryPath = name.data();
  takeOverOwnership();
}

void ReplacementFile::openSpool() {
  m_sink.descriptor = CreateUnnamedTemporaryFile();
  if (m_sink.descriptor < 0) fail(m_target, "cannot create a temporary file for it");
}

void ReplacementFile::takeOverOwnership() {
  unsigned mode = DefaultNewFileMode();
  if (m_resolved.kind == OutputKind::ExistingFile) {
    mode = m_resolved.mode;
    const bool foreign = m_resolved.owner != geteuid() || m_resolved.group != getegid();
    if (foreign && fchown(m_sink.descriptor, m_resolved.owner, m_resolved.group) != 0) {
      // Only root gives files away; keep the group if this user is in it,
      // and no set-id bit for an owner that is not the file's.
      if (fchown(m_sink.descriptor, static_cast<uid_t>(-1), m_resolved.group) != 0 ||
          m_resolved.owner != geteuid()) {
        mode &= ~static_cast<unsigned>(S_ISUID | S_ISGID);
      }
    }
  }
  // After the owner, since a change of owner clears the set-id bits.
  if (fchmod(m_sink.descriptor, static_cast<mode_t>(mode)) != 0) {
    const int error = errno;
    discard();
    fail(m_target, "cannot set permissions", error);
  }
}

void ReplacementFile::openStream() {
  const cookie_io_functions_t operations{SinkRead, SinkWrite, SinkSeek, SinkClose};
  m_stream = fopencookie(&m_sink, "w+", operations);
  if (m_stream == nullptr) {
    const int error = errno;
    discard();
    fail(m_target, "cannot open a stream", error);
  }
  std::setvbuf(m_stream, nullptr, _IOFBF, kStreamBufferBytes);
}

// Pushes out what the stream holds; throws if any write failed on the way.
void ReplacementFile::flushStream() {
  const bool flushed = std::fflush(m_stream) == 0 && std::ferror(m_stream) == 0;
  std::fclose(m_stream);
  m_stream = nullptr;
  if (!flushed || m_sink.error != 0) {
    fail(m_target, "cannot write", m_sink.error != 0 ? m_sink.error : EIO);
  }
}

void ReplacementFile::commitFile(const std::function<bool()>& stopRequested) {
  if (fsync(m_sink.descriptor) != 0) fail(m_target, "cannot flush to disk");
  // Some file systems (NFS) report a failed write only here.
  const int closed = close(m_sink.descriptor);
  m_sink.descriptor = -1;
  if (closed != 0) fail(m_target, "cannot write");
  // A stop that came while the contents were made or flushed leaves the
  // target as it was, as a stop before them would have.
  if (stopRequested && stopRequested()) throw ImageError(m_target + ": not written: interrupted");
  if (rename(m_temporaryPath.c_str(), m_resolved.path.c_str()) != 0)
    fail(m_target, "cannot replace");
  m_temporaryPath.clear();
  SyncFolder(FolderOf(m_resolved.path), m_target);
}

void ReplacementFile::copyToPassThrough(const std::function<bool()>& stopRequested) {
  const int out = m_resolved.standardOutput
                      ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                      : OpenPassThrough(m_resolved.path, m_target, stopRequested);
  if (out < 0 && m_resolved.standardOutput) fail(m_target, "cannot write to standard output");
  if (out < 0) throw ImageError(m_target + ": not written: interrupted");
  std::vector<char> buffer(kStreamBufferBytes);
  bool stopped = false;
  try {
    if (lseek(m_sink.descriptor, 0, SEEK_SET) != 0) fail(m_target, "cannot read back the contents");
    for (;;) {
      const ssize_t got = read(m_sink.descriptor, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fail(m_target, "cannot read back the contents");
      if (got == 0) break;
      if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(got), m_target, stopRequested)) {
        stopped = true;
        break;
      }
    }
  } catch (...) {
    close(out);
    throw;
  }
  if (close(out) != 0 && !stopped) fail(m_target, "cannot write");
  if (stopped) throw ImageError(m_target + ": not written to the end: interrupted");
  close(m_sink.descriptor);
  m_sink.descriptor = -1;
}

void ReplacementFile::commit(const std::function<bool()>& stopRequested) {
  if (m_stream == nullptr) throw ImageError(m_target + ": already finished");
  flushStream();
  if (m_resolved.kind == OutputKind::PassThrough) {
    copyToPassThrough(stopRequested);
  } else {
    commitFile(stopRequested);
  }
}

void ReplacementFile::discard() noexcept {
  if (m_stream != nullptr) {
    std::fclose(m_stream);
    m_stream = nullptr;
  }
  if (!m_temporaryPath.empty()) {
    unlink(m_temporaryPath.c_str());
    m_temporaryPath.clear();
  }
  if (m_sink.descriptor >= 0) {
    close(m_sink.descriptor);
    m_sink.descriptor = -1;
  }
}

}  // namespace imageio
}  // namespace nuv
