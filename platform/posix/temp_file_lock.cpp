// The lock of a temporary file on POSIX systems: an open-file-description
// lock (F_OFD_SETLK) on a descriptor of its own, kept until the file is
// placed or removed. Locks of open file descriptions meet each other also
// within one process, so the run's own files count as held too.
#include "platform/temp_file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/run_folders.h"
#include "platform/temp_claims.h"

namespace quenda::platform {

namespace {

struct flock WholeFile(short type) {
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

}  // namespace

TempFileLock::~TempFileLock() { Release(); }

void TempFileLock::Hold(TextView path) {
  Release();
  // A read lock: it needs no write access to the file (a copy of a
  // read-only source is read-only already), and it stands against the
  // write lock another run asks about.
  // Only a plain file is opened for its lock: a pipe, a socket or a device
  // made anew is never opened (a pipe's open would wait for a writer, a
  // device's would reach its driver).
  const posix::Place place(posix::ToSystemPath(path));
  if (!place.reached()) return;
  struct stat looked {};
  if (fstatat(place.folder(), place.name(), &looked, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(looked.st_mode)) return;
  const int fd = openat(place.folder(), place.name(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct flock lock = WholeFile(F_RDLCK);
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    close(fd);
    return;
  }
  handle_ = fd;
}

void TempFileLock::HoldOpen(TextView path, std::intptr_t stream) {
  Release();
  const int fd = stream < 0 ? -1 : fcntl(static_cast<int>(stream), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    Hold(path);
    return;
  }
  struct flock lock = WholeFile(F_RDLCK);
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    close(fd);
    return;
  }
  handle_ = fd;
}

void TempFileLock::BeforeMove() {}

void TempFileLock::Release() {
  if (handle_ < 0) return;
  close(static_cast<int>(handle_));
  handle_ = -1;
}

uint32_t RemoveUnheldTempFile(TextView path) {
  // A name that a running copy has marked is its own, whatever stands
  // there: also a file not yet locked, or a link made a moment ago.
  bool told = false;
  if (TempNameMarked(path, &told)) return kErrSharingViolation;
  // In its folder as the run reached it, never through a link on the way.
  const posix::Place place(posix::ToSystemPath(path));
  if (!place.reached()) return posix::MapErrno(place.error());
  struct stat looked {};
  if (fstatat(place.folder(), place.name(), &looked, AT_SYMLINK_NOFOLLOW) != 0) return posix::MapErrno(errno);
  // A folder is nothing a copy makes under a temporary name.
  if (S_ISDIR(looked.st_mode)) return kErrSharingViolation;
  // A link, a pipe, a socket or a device holds no lock of its own, and is
  // never opened: unmarked, it is a killed run's, and goes as itself. Where
  // its folder cannot tell its mark, it stays.
  if (!S_ISREG(looked.st_mode)) {
    if (!told) return kErrSharingViolation;
    return unlinkat(place.folder(), place.name(), 0) == 0 ? kErrSuccess : posix::MapErrno(errno);
  }
  const int fd = openat(place.folder(), place.name(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return posix::MapErrno(errno);
  // Would a write lock be refused? Then a copy holds the file. Where the
  // question cannot be asked (no locks on this file system), whether it is
  // under way cannot be told: the file is left alone.
  struct flock lock = WholeFile(F_WRLCK);
  uint32_t result = kErrSharingViolation;
  if (fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK) {
    result = unlinkat(place.folder(), place.name(), 0) == 0 ? kErrSuccess : posix::MapErrno(errno);
  }
  close(fd);
  return result;
}

}  // namespace quenda::platform
