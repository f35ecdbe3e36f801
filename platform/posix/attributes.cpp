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
#include "platform/posix/target_modes.h"

namespace quenda::platform {

// Turns a path's stat result into an attribute word, and such a word back into permission bits.
// Both writers derive the new mode from the current one, so they read that first, and refuse
// kInvalidAttributes, the answer of a failed read, before changing anything.
uint32_t ReadAttributes(TextView path, uint32_t* error) {
  struct stat info {};
  const bool found = stat(posix::ToSystemPath(path).c_str(), &info) == 0;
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
  const std::string system_path = posix::ToSystemPath(path);
  struct stat info {};
  if (stat(system_path.c_str(), &info) != 0) return false;
  const mode_t current = info.st_mode & 07777;
  const mode_t wanted = posix::ModeForAttributes(info.st_mode, attributes);
  // Equal bits need no chmod, which would fail for a user who is not the owner: 0100644 masked
  // with 07777 is 0644, and a wanted 0644 succeeds here.
  if (wanted == current) return true;
  return chmod(system_path.c_str(), wanted) == 0;
}

bool FoundFoldersKeepTheirOwn() { return true; }

// A folder that was already there counts as success untouched, even with invalid attributes.
bool WriteFolderAttributes(TextView path, uint32_t attributes, bool made) {
  if (!made) return true;
  if (attributes == kInvalidAttributes) return false;
  // One descriptor serves both the look and the change, so they meet the same folder even if the
  // path is renamed between them; O_DIRECTORY makes anything else fail.
  const int fd = open(posix::ToSystemPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool done = fstat(fd, &info) == 0;
  if (done) {
    const mode_t wanted = posix::ModeForAttributes(info.st_mode, attributes);
    done = wanted == (info.st_mode & 07777) || posix::SetModeAsTargetCan(fd, wanted);
  }
  close(fd);
  return done;
}

}  // namespace quenda::platform
