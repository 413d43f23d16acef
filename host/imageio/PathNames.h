// The two halves of a path as the file functions need them.
#ifndef NUV_HOST_IMAGEIO_PATHNAMES_H
#define NUV_HOST_IMAGEIO_PATHNAMES_H

#include <string>

namespace nuv {
namespace imageio {

// The folder part: "." for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string& path);

// The last part, after the last slash.
std::string NameOf(const std::string& path);

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_PATHNAMES_H
