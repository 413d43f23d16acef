// A file that replaces its target only once it is complete, so that readers
// never see a half-written file and a failed or interrupted run leaves the
// old file (or no file) behind.
#ifndef NUV_HOST_IMAGEIO_REPLACEMENTFILE_H
#define NUV_HOST_IMAGEIO_REPLACEMENTFILE_H

#include <string>

namespace nuv {
namespace imageio {

// Prefix of the hidden temporary names, so that folder scans can skip them.
constexpr const char* kReplacementPrefix = ".nuv-partial-";

// Permission bits of a newly created file under this process's umask.
unsigned DefaultNewFileMode();

// Created beside `target` (same folder, hence same file system) under a
// hidden unique name.  commit() flushes the contents to disk, renames the
// file over the target and flushes the folder; destroying an uncommitted
// file removes it.  Errors throw ImageError naming the target.
class ReplacementFile {
 public:
  // mode: permission bits that the finished file gets.
  ReplacementFile(std::string target, unsigned mode);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Where the caller writes the contents (by name; the file exists, empty).
  const std::string& temporaryPath() const { return m_temporaryPath; }
  const std::string& target() const { return m_target; }

  void commit();
  // Removes the temporary file; a no-op once committed or discarded.
  void discard() noexcept;

 private:
  std::string m_target;
  std::string m_temporaryPath;
  int m_descriptor = -1;
};

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_REPLACEMENTFILE_H
