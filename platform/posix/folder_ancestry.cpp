// Where a folder really lies, on POSIX systems: ".." of a folder reached
// through a link is the folder that holds the link's target, so the way up
// by ".." is the way up through the folders that truly hold it.
#include "platform/folder_ancestry.h"

#include <limits.h>
#include <sys/stat.h>

#include <string>

#include "platform/posix/posix_util.h"

namespace quenda::platform {

bool FolderLiesWithin(TextView folder, const FileIdentity& ancestor, const FileIdentity& stop) {
  std::string path = posix::ToSystemPath(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  while (path.size() + 3 < PATH_MAX) {
    const FileIdentity here{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    if (here == ancestor) return true;
    if (here == stop) return false;
    path += path == "/" ? ".." : "/..";
    struct stat above {};
    if (stat(path.c_str(), &above) != 0) return false;
    // The top: ".." of the root is the root itself.
    if (above.st_dev == info.st_dev && above.st_ino == info.st_ino) return false;
    info = above;
  }
  return false;
}

}  // namespace quenda::platform
