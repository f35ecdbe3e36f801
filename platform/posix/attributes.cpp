// The attribute word of a path on POSIX systems: the Windows flags that the
// kind, the name and the owner's write bit stand for, and the mode.
#include "platform/attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/run_folders.h"
#include "platform/posix/target_modes.h"

namespace quenda::platform {

uint32_t ReadAttributes(TextView path, uint32_t* error) {
  struct stat info {};
  const bool found = posix::AtPlace(posix::ToSystemPath(path), [&](int folder, const char* name) {
                       return fstatat(folder, name, &info, 0);
                     }) == 0;
  const int error_number = errno;
  if (!found) {
    if (error != nullptr) *error = posix::MapErrno(error_number);
    return kInvalidAttributes;
  }
  if (error != nullptr) *error = kErrSuccess;
  return posix::AttributesOf(info, posix::LastComponent(path));
}

bool WriteAttributes(TextView path, uint32_t attributes) {
  if (attributes == kInvalidAttributes) return false;
  // The entry itself, a link at its name taken as itself: a link has no
  // mode to give, and what it leads to is never changed.
  const int fd = posix::AtPlace(posix::ToSystemPath(path), [](int folder, const char* name) {
    return openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  });
  if (fd < 0) return false;
  struct stat info {};
  bool done = fstat(fd, &info) == 0 && !S_ISLNK(info.st_mode);
  if (done) {
    const mode_t current = info.st_mode & 07777;
    const mode_t wanted = posix::ModeForAttributes(info.st_mode, attributes);
    char self[40];
    posix::SelfPath(fd, self, sizeof self);
    done = wanted == current || chmod(self, wanted) == 0;
  }
  close(fd);
  return done;
}

bool FoundFolderKeepsItsOwn(TextView path) {
  if (geteuid() == 0) return false;
  struct stat info {};
  // Through its held handle, where it is a folder of the run.
  if (posix::AtHeldFolder(posix::ToSystemPath(path), [&](const char* self) { return stat(self, &info); }) != 0) {
    return false;
  }
  return info.st_uid != geteuid();
}

bool WriteFolderAttributes(TextView path, uint32_t attributes, bool made) {
  if (!made) return true;
  if (attributes == kInvalidAttributes) return false;
  const std::string system_path = posix::ToSystemPath(path);
  int error = 0;
  const posix::FolderRef held = posix::ReachFolder(system_path, error);
  if (error != 0) return false;
  int fd = -1;
  char self[40] = {};
  if (held) {
    // The very folder the run made, through its held handle, without an
    // open of it (on a share each open is a round trip).
    fd = held->fd;
    posix::SelfPath(fd, self, sizeof self);
  } else {
    fd = open(system_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
  }
  struct stat info {};
  bool done = fstat(fd, &info) == 0;
  if (done) {
    const mode_t wanted = posix::ModeForAttributes(info.st_mode, attributes);
    done = wanted == (info.st_mode & 07777) ||
           (held ? posix::SetModeAsTargetCan(fd, wanted, self) : posix::SetModeAsTargetCan(fd, wanted));
  }
  if (!held) close(fd);
  return done;
}

}  // namespace quenda::platform
