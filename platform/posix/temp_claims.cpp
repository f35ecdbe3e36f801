// Marks on temporary names and the take-up of kept copies on POSIX systems.
//
// A mark is a read lock of an open-file description (F_OFD_SETLK) on one
// byte of the name's folder, at the name's number: locks on a folder need no
// write access to it, meet every other open of it, also in this process,
// and go with the process however it ends. The folders are held open while
// names in them are marked (and a few for a while after), one descriptor
// for all of a folder's marks.
#include "platform/temp_claims.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/attributes.h"
#include "platform/posix/file_system_types.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/run_folders.h"
#include "platform/posix/target_modes.h"
#include "platform/temp_file_lock.h"

namespace quenda::platform {

namespace {

struct flock Range(short type, int64_t start, int64_t length) {
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);
  return lock;
}

// Errors by which a file system says it takes no locks at all.
bool NoLocksHere(int error_number) {
  return error_number == ENOLCK || error_number == EINVAL || error_number == EOPNOTSUPP ||
         error_number == ENOSYS || error_number == EBADF;
}

// The folder part of a system path ("." for a bare name) and the number of
// its last name; -1 for a name that is no temporary name.
int64_t SplitTempPath(TextView path, std::string& folder) {
  const int64_t number = TempNameNumber(posix::LastComponent(path));
  if (number < 0) return -1;
  const size_t delimiter = path.rfind(posix::kDelimiter);
  folder = delimiter == TextView::npos ? std::string(".") : posix::ToSystemPath(path.substr(0, delimiter + 1));
  return number;
}

// The folders open for marks. A folder in use (some name in it marked) is
// taken as it is: it holds the marked entries, so it cannot have been
// removed. One no longer in use is kept open for the next mark in it, and
// is looked at again before that mark: a folder made anew at its path is
// another one.
struct MarkedFolder {
  std::string path;
  int fd = -1;
  int marks = 0;
  uint64_t last_use = 0;
  // Its identity, looked at as it was opened.
  dev_t device = 0;
  ino_t index = 0;
};

constexpr size_t kIdleFolders = 4;

// Never destroyed: a thread may still let a mark go while the process ends.
struct Folders {
  std::mutex mutex;
  std::vector<MarkedFolder> open;
  std::vector<std::string> lockless;  // their file systems take no locks
  uint64_t uses = 0;
};
Folders& TheFolders() {
  static Folders* const folders = new Folders;
  return *folders;
}

// A folder opened for its marks, through the run's held handle of it where
// it is one of the run's (never through a link on the way).
int OpenFolder(const std::string& path) {
  return posix::AtHeldFolder(path, [](const char* self) {
    return open(self, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  });
}
int StatOfFolder(const std::string& path, struct stat& info) {
  return posix::AtHeldFolder(path, [&info](const char* self) { return stat(self, &info); });
}

bool SameFolder(const MarkedFolder& folder, const std::string& path) {
  // A folder of the run: the one the run reaches at that path now, known
  // without asking the system again (on a share each look is a round trip).
  int error = 0;
  if (const posix::FolderRef reached = posix::ReachFolder(path, error)) {
    return reached->device == folder.device && reached->index == folder.index;
  }
  struct stat now {};
  return error == 0 && StatOfFolder(path, now) == 0 && folder.device == now.st_dev && folder.index == now.st_ino;
}

// The descriptor for a mark in folder, counted as in use; -1 where there
// is none.
int UseFolder(const std::string& path) {
  Folders& folders = TheFolders();
  {
    const std::lock_guard<std::mutex> lock(folders.mutex);
    for (const std::string& lockless : folders.lockless) {
      if (lockless == path) return -1;
    }
    for (auto it = folders.open.begin(); it != folders.open.end(); ++it) {
      if (it->path != path) continue;
      if (it->marks == 0 && !SameFolder(*it, path)) {
        close(it->fd);
        folders.open.erase(it);
        break;
      }
      ++it->marks;
      it->last_use = ++folders.uses;
      return it->fd;
    }
  }
  const int fd = OpenFolder(path);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    close(fd);
    return -1;
  }
  const std::lock_guard<std::mutex> lock(folders.mutex);
  folders.open.push_back(MarkedFolder{path, fd, 1, ++folders.uses, info.st_dev, info.st_ino});
  return fd;
}

void LeaveFolder(int fd, bool lockless) {
  Folders& folders = TheFolders();
  const std::lock_guard<std::mutex> lock(folders.mutex);
  size_t idle = 0;
  for (auto it = folders.open.begin(); it != folders.open.end();) {
    if (it->fd == fd) {
      --it->marks;
      if (lockless) {
        folders.lockless.push_back(it->path);
        if (folders.lockless.size() > 64) folders.lockless.erase(folders.lockless.begin());
        if (it->marks == 0) {
          close(it->fd);
          it = folders.open.erase(it);
          continue;
        }
      }
    }
    if (it->marks == 0) ++idle;
    ++it;
  }
  // The folders longest unused go first.
  while (idle > kIdleFolders) {
    auto oldest = folders.open.end();
    for (auto it = folders.open.begin(); it != folders.open.end(); ++it) {
      if (it->marks == 0 && (oldest == folders.open.end() || it->last_use < oldest->last_use)) oldest = it;
    }
    close(oldest->fd);
    folders.open.erase(oldest);
    --idle;
  }
}

// Whether the file system of the open file holds owners and modes of its
// own: FAT, exFAT and the shares without POSIX extensions show every file
// with the owner and mode of their mount, which then tell nothing.
bool HoldsOwnersAndModes(int fd, const struct stat& info) {
  struct statfs system {};
  if (fstatfs(fd, &system) == 0 && posix::IsFatOrShare(static_cast<unsigned long>(system.f_type))) return false;
  return !posix::KnownToHoldNoModes(info.st_dev);
}

// Whether what info tells is a kept copy of this run's user: a plain file
// with one name, and, where owners and modes are held, the user's own with
// no access for anyone else.
bool OwnKeptCopy(const struct stat& info, bool owners_and_modes) {
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) return false;
  return !owners_and_modes || (info.st_uid == geteuid() && (info.st_mode & 077) == 0);
}

// Locks the whole open file for this run alone.
uint32_t LockAlone(int fd) {
  struct flock lock = Range(F_WRLCK, 0, 0);
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return kErrSuccess;
  // A file system without locks cannot keep two runs apart: the copy goes
  // on unlocked, as every temporary file there is.
  if (NoLocksHere(errno)) return kErrSuccess;
  return kErrSharingViolation;
}

}  // namespace

bool TempNameMark::Set(TextView path) {
  Clear();
  std::string folder;
  const int64_t number = SplitTempPath(path, folder);
  if (number < 0) return false;
  const int fd = UseFolder(folder);
  if (fd < 0) return false;
  struct flock lock = Range(F_RDLCK, number, 1);
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    LeaveFolder(fd, NoLocksHere(errno));
    return false;
  }
  folder_ = fd;
  number_ = number;
  return true;
}

void TempNameMark::Clear() {
  if (folder_ < 0) return;
  const int fd = static_cast<int>(folder_);
  struct flock lock = Range(F_UNLCK, number_, 1);
  fcntl(fd, F_OFD_SETLK, &lock);
  LeaveFolder(fd, false);
  folder_ = -1;
  number_ = -1;
}

bool TempNameMarked(TextView path, bool* told) {
  if (told != nullptr) *told = false;
  std::string folder;
  const int64_t number = SplitTempPath(path, folder);
  if (number < 0) return false;
  // An open of its own, whose question meets the marks of this process too.
  const int fd = OpenFolder(folder);
  if (fd < 0) return false;
  struct flock lock = Range(F_WRLCK, number, 1);
  const bool asked = fcntl(fd, F_OFD_GETLK, &lock) == 0;
  close(fd);
  if (told != nullptr) *told = asked;
  return asked && lock.l_type != F_UNLCK;
}

bool ReadSourceIdentity(FileStream& source, SourceIdentity& identity) {
  const intptr_t handle = source.NativeHandle();
  struct stat info {};
  if (handle < 0 || fstat(static_cast<int>(handle), &info) != 0) return false;
  identity.device = static_cast<uint64_t>(info.st_dev);
  identity.index = static_cast<uint64_t>(info.st_ino);
  identity.size = static_cast<int64_t>(info.st_size);
  identity.time_seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
  identity.time_nanoseconds = static_cast<int32_t>(info.st_mtim.tv_nsec);
  identity.change_seconds = static_cast<int64_t>(info.st_ctim.tv_sec);
  identity.change_nanoseconds = static_cast<int32_t>(info.st_ctim.tv_nsec);
  identity.user = static_cast<uint32_t>(geteuid());
  return true;
}

uint32_t OpenKeptCopy(TextView path, FileStream& stream) {
  stream.Close();
  // Looked at as itself first, in its folder as the run reached it: a link,
  // a pipe, a device or another user's file is never opened.
  posix::Place place(posix::ToSystemPath(path));
  if (!place.reached()) return posix::MapErrno(place.error());
  struct stat looked {};
  if (fstatat(place.folder(), place.name(), &looked, AT_SYMLINK_NOFOLLOW) != 0) return posix::MapErrno(errno);
  struct statfs system {};
  const bool plain_fs = statfs(place.Path(), &system) != 0 ||
                        !posix::IsFatOrShare(static_cast<unsigned long>(system.f_type));
  if (!OwnKeptCopy(looked, plain_fs && !posix::KnownToHoldNoModes(looked.st_dev))) return kErrAccessDenied;
  if (const uint32_t error = stream.OpenWrite(path)) return error;
  const int fd = static_cast<int>(stream.NativeHandle());
  // The file opened must be the one looked at, and still be as it was.
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || opened.st_dev != looked.st_dev || opened.st_ino != looked.st_ino ||
      !OwnKeptCopy(opened, HoldsOwnersAndModes(fd, opened))) {
    stream.Close();
    return kErrAccessDenied;
  }
  if (const uint32_t error = LockAlone(fd)) {
    stream.Close();
    return error;
  }
  // Removed or replaced before the lock: it is no longer the kept copy.
  struct stat again {};
  if (fstatat(place.folder(), place.name(), &again, AT_SYMLINK_NOFOLLOW) != 0 || again.st_dev != opened.st_dev ||
      again.st_ino != opened.st_ino) {
    stream.Close();
    return kErrFileNotFound;
  }
  return kErrSuccess;
}

uint32_t ClaimNewKeptCopy(FileStream& stream) {
  const intptr_t handle = stream.NativeHandle();
  if (handle < 0) return kErrInvalidHandle;
  return LockAlone(static_cast<int>(handle));
}

uint32_t KeptCopyAttributes(uint32_t attributes) {
  // The mode's type bits stay in the high half, which is then never 0.
  constexpr uint32_t kOwnerOnly = (S_IFREG | S_IRUSR | S_IWUSR) << 16;
  return attributes == kInvalidAttributes ? kOwnerOnly : (attributes & 0xFFFF) | kOwnerOnly;
}

uint32_t RemoveStaleKeptCopy(TextView path) { return RemoveUnheldTempFile(path); }

}  // namespace quenda::platform
