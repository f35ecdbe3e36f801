// What stands at a path on POSIX systems, links followed, and new folders.
#include "platform/entries.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/posix/posix_util.h"

namespace quenda::platform {

using posix::MapErrno;
using posix::ToSystemPath;

PathStatus QueryPath(TextView path) {
  PathStatus status;
  struct stat info {};
  if (stat(ToSystemPath(path).c_str(), &info) != 0) {
    status.error = MapErrno(errno);
    return status;
  }
  const bool folder = S_ISDIR(info.st_mode);
  status.kind = folder ? PathKind::kFolder : PathKind::kFile;
  status.size = folder ? 0 : static_cast<int64_t>(info.st_size);
  posix::LocalTimeOf(info.st_mtim, status.last_write);
  status.written = ExactTime{static_cast<int64_t>(info.st_mtim.tv_sec), static_cast<int32_t>(info.st_mtim.tv_nsec)};
  status.attributes = posix::AttributesOf(info, posix::LastComponent(path));
  status.identity.volume = static_cast<uint64_t>(info.st_dev);
  status.identity.index = static_cast<uint64_t>(info.st_ino);
  return status;
}

uint32_t SetLastWriteTime(TextView path, const ExactTime& time) {
  struct timespec times[2] {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(time.seconds);
  times[1].tv_nsec = time.nanoseconds;
  return utimensat(AT_FDCWD, ToSystemPath(path).c_str(), times, 0) == 0 ? kErrSuccess : MapErrno(errno);
}

uint32_t MakeFolder(TextView path) {
  if (mkdir(ToSystemPath(path).c_str(), 0777) == 0) return kErrSuccess;
  // A missing level above the new folder is a missing path, as on Windows.
  return errno == ENOENT ? kErrPathNotFound : MapErrno(errno);
}

}  // namespace quenda::platform
