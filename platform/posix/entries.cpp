// What stands at a path on POSIX systems: readability, folders made,
// existence and identity, links followed.
#include "platform/entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/posix/posix_util.h"

namespace quenda::platform {

using posix::MapErrno;
using posix::ToSystemPath;

bool CanOpenForReading(TextView path) {
  const int fd = open(ToSystemPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

uint32_t MakeFolder(TextView path) {
  if (mkdir(ToSystemPath(path).c_str(), 0777) == 0) return kErrSuccess;
  // A missing level above the new folder is a missing path, as on Windows.
  return errno == ENOENT ? kErrPathNotFound : MapErrno(errno);
}

bool FileExists(TextView path) {
  struct stat info {};
  return stat(ToSystemPath(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool GetFileIdentity(TextView path, FileIdentity& identity) {
  struct stat info {};
  if (stat(ToSystemPath(path).c_str(), &info) != 0) return false;
  identity.volume = static_cast<uint64_t>(info.st_dev);
  identity.index = static_cast<uint64_t>(info.st_ino);
  return true;
}

}  // namespace quenda::platform
