// A file that reaches its target only once it is complete, so that readers
// never see a half-written file and a failed or interrupted run leaves the
// old file (or no file) behind.
#ifndef NUV_HOST_IMAGEIO_REPLACEMENTFILE_H
#define NUV_HOST_IMAGEIO_REPLACEMENTFILE_H

#include <cstdio>
#include <functional>
#include <string>

#include "OutputTarget.h"

namespace nuv {
namespace imageio {

// Prefix of the hidden temporary names, so that folder scans can skip them.
constexpr const char* kReplacementPrefix = ".nuv-partial-";

// Permission bits of a newly created file under this process's umask.
unsigned DefaultNewFileMode();

// Where temporary files go: $TMPDIR, or /tmp when it is unset or empty.
std::string TemporaryFolder();

// A descriptor (read and write) of a new file in TemporaryFolder() that
// has no name, so that nothing is left of it even after a kill; -1 with
// errno set when none can be made.
int CreateUnnamedTemporaryFile();

// The contents are written to stream().  For a file target (see
// OutputTarget.h) the stream is a hidden temporary file beside the file
// the target's links lead to; commit() checks that every write reached it,
// flushes it to disk, renames it over that file and flushes the folder.
// A replaced file's owner, group and mode carry over (the owner as far as
// this user may give files away: set-id bits are dropped when it cannot);
// a new file gets the usual mode.  For a FIFO or a character device the
// contents wait in an unnamed temporary file, and commit() copies them
// there: such a target is never replaced, and gets nothing from a run that
// fails.  Destroying an uncommitted file removes what it wrote.
//
// Errors throw ImageError naming the target as the caller gave it, never
// the temporary file.
class ReplacementFile {
 public:
  // Refuses (throws) the targets that ResolveOutputTarget refuses, and an
  // existing file that this user may not write (a file made read-only).
  explicit ReplacementFile(std::string target);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Buffered, and open for reading too: a TIFF writer reads its own pages
  // back to add one.  Stays this object's; do not close it.
  FILE* stream() const { return m_stream; }
  const std::string& target() const { return m_target; }
  OutputKind kind() const { return m_resolved.kind; }

  // The first error of a write through stream(), or 0.
  int writeError() const { return m_sink.error; }

  // stopRequested, when given, is asked while a pass-through target waits
  // for its reader or for room, and before a file target is renamed into
  // place; a yes abandons the commit with an ImageError, and the target
  // stays as it was.
  void commit(const std::function<bool()>& stopRequested = nullptr);
  // Removes the temporary file; a no-op once committed or discarded.
  void discard() noexcept;

  // Where writes through the stream go; the stream's cookie.
  struct Sink {
    int descriptor = -1;
    int error = 0;
  };

 private:
  void openTemporaryBeside();
  void openSpool();
  void openStream();
  void takeOverOwnership();
  void flushStream();
  void commitFile(const std::function<bool()>& stopRequested);
  void copyToPassThrough(const std::function<bool()>& stopRequested);

  std::string m_target;
  OutputTarget m_resolved;
  std::string m_temporaryPath;  // empty for a spool, which has no name
  Sink m_sink;
  FILE* m_stream = nullptr;
};

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_REPLACEMENTFILE_H
