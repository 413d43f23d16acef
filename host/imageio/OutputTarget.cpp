#include "OutputTarget.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ImageIO.h"
#include "PathNames.h"

namespace nuv {
namespace imageio {
namespace {

// As many links in a row as the kernel follows.
constexpr int kMostLinks = 40;

[[noreturn]] void refuse(const std::string& name, const std::string& why) {
  throw ImageError(name + ": " + why);
}

// The rule of the kernel's protected_symlinks: in a sticky folder that
// anyone may write to, only links of the folder's owner or of the user
// that follows them are followed.
bool IsForeignLinkInSharedFolder(const std::string& link, const struct stat& linkInfo) {
  struct stat folder {};
  if (stat(FolderOf(link).c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return shared && linkInfo.st_uid != folder.st_uid && linkInfo.st_uid != geteuid();
}

// The name with the links of its last part followed, to the first name
// that is not a link (or does not exist).
std::string FollowLinks(const std::string& name) {
  std::string path = name;
  for (int followed = 0; followed <= kMostLinks; ++followed) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    if (IsForeignLinkInSharedFolder(path, info)) {
      refuse(name, "is a link in a shared folder made by another user; not followed");
    }
    char contents[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), contents, sizeof contents - 1);
    if (length < 0) refuse(name, std::string("cannot read the link: ") + std::strerror(errno));
    const std::string next(contents, static_cast<std::size_t>(length));
    path = !next.empty() && next[0] == '/' ? next : FolderOf(path) + "/" + next;
  }
  refuse(name, std::strerror(ELOOP));
}

// "dir/", "dir/." and "dir/..": names that can only stand for a folder.
bool NamesAFolder(const std::string& name) {
  const std::string last = NameOf(name);
  return last.empty() || last == "." || last == "..";
}

}  // namespace

OutputTarget ResolveOutputTarget(const std::string& name) {
  if (name.empty()) throw ImageError("an empty output name");
  OutputTarget target;
  if (name == "-") {
    target.path = name;
    target.kind = OutputKind::PassThrough;
    target.standardOutput = true;
    return target;
  }
  struct stat info {};
  if (stat(name.c_str(), &info) != 0) {
    if (errno != ENOENT) refuse(name, std::strerror(errno));
    // Refused before its folders are made, which would leave a folder by
    // that name behind.
    if (NamesAFolder(name)) refuse(name, "names a folder, not a file");
    // Nothing there, or a link to nothing: the file is made where the link
    // points, as cp does.
    target.path = FollowLinks(name);
    target.kind = OutputKind::NewFile;
    return target;
  }
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
    target.path = name;
    target.kind = OutputKind::PassThrough;
    return target;
  }
  if (S_ISDIR(info.st_mode)) refuse(name, "is a folder, not a file");
  if (S_ISBLK(info.st_mode)) refuse(name, "is a block device; it is not written over");
  if (S_ISSOCK(info.st_mode)) refuse(name, "is a socket, not a file");
  if (!S_ISREG(info.st_mode)) refuse(name, "is not a regular file");
  target.path = FollowLinks(name);
  struct stat real {};
  if (stat(target.path.c_str(), &real) != 0 || real.st_dev != info.st_dev ||
      real.st_ino != info.st_ino) {
    refuse(name, "cannot tell which file its link leads to");
  }
  target.kind = OutputKind::ExistingFile;
  target.owner = info.st_uid;
  target.group = info.st_gid;
  target.mode = static_cast<unsigned>(info.st_mode & 07777);
  return target;
}

bool SameExistingFile(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace imageio
}  // namespace nuv
