// A folder of its own for the files of one test, and what a folder holds.
#ifndef NUV_TESTS_SUPPORT_SCRATCHFOLDER_H
#define NUV_TESTS_SUPPORT_SCRATCHFOLDER_H

#include <string>
#include <vector>

namespace nuv_test {

// A fresh folder under the temporary folder, removed with its contents.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Names in a folder, hidden ones included, sorted; none for a missing one.
std::vector<std::string> FolderEntries(const std::string& folder);

}  // namespace nuv_test

#endif  // NUV_TESTS_SUPPORT_SCRATCHFOLDER_H
