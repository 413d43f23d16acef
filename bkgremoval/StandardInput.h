// Standard input ("-") as a file that the codecs can open by name, as they
// open every input (and some seek in it): standard input itself when it is
// a regular file, else a copy of it in a file without a name, in $TMPDIR
// (or /tmp), of at most a given size, so that an endless stream (< /dev/zero,
// a producer that never stops) cannot fill the disk.
#ifndef NUV_BKGREMOVAL_TOOL_STANDARDINPUT_H
#define NUV_BKGREMOVAL_TOOL_STANDARDINPUT_H

#include <cstdint>
#include <string>

namespace nuv {
namespace bkgremoval {

// What the copy of standard input may hold unless --stdin-limit says more:
// more than any page within the default pixel limit takes uncompressed
// (200 megapixels of 16-bit RGBA are 1.6 GB).
constexpr std::uint64_t kBytesPerMegabyte = 1'000'000;
constexpr std::uint64_t kDefaultStandardInputLimit = 2000 * kBytesPerMegabyte;

class StandardInputFile {
 public:
  StandardInputFile() = default;
  ~StandardInputFile();
  StandardInputFile(const StandardInputFile&) = delete;
  StandardInputFile& operator=(const StandardInputFile&) = delete;

  // Reads standard input to its end (unless it is a regular file) into the
  // copy; the name to open it by, or false with a reason, the copy then
  // gone: standard input that holds more than `limitBytes`, or a copy that
  // cannot be written (a full disk).
  bool Open(std::uint64_t limitBytes, std::string& path, std::string& error);

 private:
  void discardCopy();

  int m_copy = -1;
};

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_STANDARDINPUT_H
