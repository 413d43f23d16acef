// Standard input ("-") as a file that the codecs can open by name, as they
// open every input (and some seek in it): standard input itself when it is
// a regular file, else a copy of it in a file without a name.
#ifndef NUV_BKGREMOVAL_TOOL_STANDARDINPUT_H
#define NUV_BKGREMOVAL_TOOL_STANDARDINPUT_H

#include <string>

namespace nuv {
namespace bkgremoval {

class StandardInputFile {
 public:
  StandardInputFile() = default;
  ~StandardInputFile();
  StandardInputFile(const StandardInputFile&) = delete;
  StandardInputFile& operator=(const StandardInputFile&) = delete;

  // Reads standard input to its end (unless it is a regular file); the name
  // to open it by, or false with a reason.
  bool Open(std::string& path, std::string& error);

 private:
  int m_copy = -1;
};

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_STANDARDINPUT_H
