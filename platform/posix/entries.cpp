// What stands at a path on POSIX systems, links followed, and new folders.
#include "platform/entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/run_folders.h"

namespace quenda::platform {

using posix::MapErrno;
using posix::ToSystemPath;

namespace {

PathStatus StatusOf(TextView path, int flags) {
  PathStatus status;
  struct stat info {};
  thread_local std::string system_path;
  ToSystemPath(path, system_path);
  // Through the held folder of the path: a link on the way is never
  // followed, one at its end only where flags say so.
  if (posix::AtPlace(system_path, [&](int folder, const char* name) { return fstatat(folder, name, &info, flags); }) !=
      0) {
    status.error = MapErrno(errno);
    return status;
  }
  const bool folder = S_ISDIR(info.st_mode);
  status.kind = folder ? PathKind::kFolder : PathKind::kFile;
  status.size = folder ? 0 : static_cast<int64_t>(info.st_size);
  status.written = ExactTime{static_cast<int64_t>(info.st_mtim.tv_sec), static_cast<int32_t>(info.st_mtim.tv_nsec)};
  status.attributes = posix::AttributesOf(info, posix::LastComponent(path));
  status.identity.volume = static_cast<uint64_t>(info.st_dev);
  status.identity.index = static_cast<uint64_t>(info.st_ino);
  return status;
}

}  // namespace

PathStatus QueryPath(TextView path) { return StatusOf(path, 0); }

PathStatus QueryEntry(TextView path) {
  // A path ending in a delimiter names the folder a link there leads to.
  if (!path.empty() && path.back() == posix::kDelimiter) return StatusOf(path, 0);
  return StatusOf(path, AT_SYMLINK_NOFOLLOW);
}

uint32_t SetLastWriteTime(TextView path, const ExactTime& time) {
  struct timespec times[2] {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(time.seconds);
  times[1].tv_nsec = time.nanoseconds;
  // A folder below the run's folders is given its time through its held
  // handle: the very folder the run made, wherever it is now, never one a
  // link put in its place leads to.
  const int result = posix::AtHeldFolder(ToSystemPath(path), [&](const char* self) {
    return utimensat(AT_FDCWD, self, times, 0);
  });
  return result == 0 ? kErrSuccess : MapErrno(errno);
}

uint32_t MakeFolder(TextView path) {
  const std::string system_path = ToSystemPath(path);
  if (posix::AtPlace(system_path, [](int folder, const char* name) { return mkdirat(folder, name, 0777); }) != 0) {
    // A missing level above the new folder is a missing path, as on Windows.
    return errno == ENOENT ? kErrPathNotFound : MapErrno(errno);
  }
  // Held at once, and only where it is the folder just made: one that
  // another user put in its place meanwhile is not this run's to fill.
  if (!posix::BelowRunFolder(system_path)) return kErrSuccess;
  // Made by this process, it is its user's; on a file system that gives
  // every entry one owner (FAT, a share) it has the owner of the folder it
  // was made in.
  int error = 0;
  const posix::FolderRef made = posix::ReachFolder(system_path, error);
  if (!made) return error != 0 ? MapErrno(error) : kErrSuccess;
  const posix::Place place(system_path);
  struct stat info {};
  struct stat above {};
  if (fstat(made->fd, &info) != 0 || !place.held() || fstat(place.folder(), &above) != 0) return MapErrno(errno);
  return info.st_uid == geteuid() || info.st_uid == above.st_uid ? kErrSuccess : kErrFolderReplaced;
}

}  // namespace quenda::platform
