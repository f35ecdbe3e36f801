// Placing and removing whole files on POSIX systems.
#include "platform/file_placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/errors.h"
#include "platform/posix/posix_util.h"

namespace quenda::platform {

using posix::MapErrno;
using posix::ToSystemPath;

uint32_t ReplaceWith(TextView source, TextView target) {
  return rename(ToSystemPath(source).c_str(), ToSystemPath(target).c_str()) == 0 ? kErrSuccess
                                                                                : MapErrno(errno);
}

uint32_t PlaceNew(TextView source, TextView target) {
  const std::string from = ToSystemPath(source);
  const std::string to = ToSystemPath(target);
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return kErrSuccess;
  // File systems without that rename (some network and FUSE ones) refuse
  // the flag; a hard link is just as exclusive where they have links.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return MapErrno(errno);
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return kErrSuccess;
  }
  if (errno == EEXIST) return kErrAlreadyExists;
  // Neither: a look first, then the plain rename.
  struct stat info {};
  if (lstat(to.c_str(), &info) == 0) return kErrAlreadyExists;
  return rename(from.c_str(), to.c_str()) == 0 ? kErrSuccess : MapErrno(errno);
}

uint32_t RemoveFile(TextView path) {
  return unlink(ToSystemPath(path).c_str()) == 0 ? kErrSuccess : MapErrno(errno);
}

}  // namespace quenda::platform
