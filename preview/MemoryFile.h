// An anonymous file that lives in memory only, with a name under /proc by
// which the path-based image layer can read and write it.  Uploaded pages
// are decoded and results encoded through such files, so that nothing is
// ever left on disk, not even after a crash.
#ifndef NUV_PREVIEW_MEMORYFILE_H
#define NUV_PREVIEW_MEMORYFILE_H

#include <string>

namespace nuv {
namespace preview {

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

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_MEMORYFILE_H
