// What an output name leads to, decided before anything is written there:
// a new file, a regular file to replace, or a device or FIFO to write
// through.  Symbolic links are followed as cp and mogrify follow them, so
// that a link given as output keeps pointing at the (new) result.
#ifndef NUV_HOST_IMAGEIO_OUTPUTTARGET_H
#define NUV_HOST_IMAGEIO_OUTPUTTARGET_H

#include <sys/types.h>

#include <string>

namespace nuv {
namespace imageio {

enum class OutputKind {
  NewFile,       // nothing has the name yet: a file is created there
  ExistingFile,  // a regular file: replaced whole, keeping its owner, group and mode
  PassThrough,   // a FIFO or character device (/dev/null, a terminal): written to, never replaced
};

struct OutputTarget {
  // Where the bytes go: for files, the name itself once the symbolic links
  // of its last part are followed (its folder is where the temporary file
  // goes, and the rename happens); for a pass-through, the name as given.
  std::string path;
  OutputKind kind = OutputKind::NewFile;
  // "-": this process's standard output (PassThrough), written to as it is
  // open, never reopened by name.
  bool standardOutput = false;
  // Of the existing file (ExistingFile only).
  uid_t owner = 0;
  gid_t group = 0;
  unsigned mode = 0;
};

// "-" stands for standard output.  Throws ImageError naming `name` for an
// output that must not be written
// over: a folder, a block device, a socket, a loop of links, and a link
// that lies in a folder anyone may write to (sticky and world-writable,
// like /tmp) and that belongs neither to the folder's owner nor to this
// user: the kernel refuses to follow such links on open, and replacing
// the file behind one must not get round that.
OutputTarget ResolveOutputTarget(const std::string& name);

// True when both names lead to one existing file (same device and inode).
bool SameExistingFile(const std::string& first, const std::string& second);

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_OUTPUTTARGET_H
