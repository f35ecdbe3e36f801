// What stands at a path on POSIX systems, links followed, and new folders.
#include "platform/entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/posix/posix_util.h"

namespace quenda::platform {

using posix::MapErrno;
using posix::ToSystemPath;

namespace {

// The folders this thread has looked in last, each with a handle of its
// own: a look at a name in one of them walks no path but the name itself,
// where a look by the full path walks every folder on the way again. A run
// looks in a source folder and its target folder by turns, so two are kept.
// A handle leads to the folder that stood at the path when it was opened;
// the next folder of the walk takes its place.
class RecentFolders {
 public:
  RecentFolders() = default;
  RecentFolders(const RecentFolders&) = delete;
  RecentFolders& operator=(const RecentFolders&) = delete;
  ~RecentFolders() {
    for (Folder& folder : folders_) {
      if (folder.fd >= 0) close(folder.fd);
    }
  }

  // A handle of the folder, or -1 when it cannot be opened.
  int Handle(const std::string& path) {
    for (const Folder& folder : folders_) {
      if (folder.fd >= 0 && folder.path == path) return folder.fd;
    }
    Folder& oldest = folders_[next_];
    next_ = (next_ + 1) % folders_.size();
    if (oldest.fd >= 0) close(oldest.fd);
    oldest.fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    oldest.path = path;
    return oldest.fd;
  }

 private:
  struct Folder {
    std::string path;
    int fd = -1;
  };
  std::array<Folder, 2> folders_;
  size_t next_ = 0;
};

// stat() of a path, links followed unless flags hold AT_SYMLINK_NOFOLLOW
// (a link at its end is then looked at itself), through the handle of its folder where
// it has a plain name in one. A name missing there is looked for by the
// path as well where the folder of the handle has been removed meanwhile
// (it may have been made anew); a look at the handle costs far less than
// a walk of the whole path, on a share a round trip for every folder.
int StatThroughFolder(const std::string& path, struct stat& info, int flags = 0) {
  thread_local RecentFolders recent;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && slash + 1 < path.size()) {
    const char* name = path.c_str() + slash + 1;
    if (std::string_view(name) != "." && std::string_view(name) != "..") {
      const int folder = recent.Handle(path.substr(0, slash));
      if (folder >= 0) {
        const int result = fstatat(folder, name, &info, flags);
        if (result == 0 || errno != ENOENT) return result;
        struct stat folder_info {};
        if (fstat(folder, &folder_info) == 0 && folder_info.st_nlink > 0) {
          errno = ENOENT;
          return result;
        }
      }
    }
  }
  return fstatat(AT_FDCWD, path.c_str(), &info, flags);
}

PathStatus StatusOf(TextView path, int flags) {
  PathStatus status;
  struct stat info {};
  if (StatThroughFolder(ToSystemPath(path), info, flags) != 0) {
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
  return utimensat(AT_FDCWD, ToSystemPath(path).c_str(), times, 0) == 0 ? kErrSuccess : MapErrno(errno);
}

uint32_t MakeFolder(TextView path) {
  if (mkdir(ToSystemPath(path).c_str(), 0777) == 0) return kErrSuccess;
  // A missing level above the new folder is a missing path, as on Windows.
  return errno == ENOENT ? kErrPathNotFound : MapErrno(errno);
}

}  // namespace quenda::platform
