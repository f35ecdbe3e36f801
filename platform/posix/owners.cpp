// Owners, groups and extended attributes of a new entry (see owners.h).
#include "platform/posix/owners.h"
#include "platform/posix/run_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/posix/file_system_types.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/target_probe.h"

namespace quenda::platform::posix {

namespace {

int ChangeOwner(const NewEntry& entry, uid_t owner, gid_t group) {
  return entry.fd >= 0 ? fchown(entry.fd, owner, group)
                       : fchownat(AT_FDCWD, entry.path, owner, group, AT_SYMLINK_NOFOLLOW);
}

// A target without owners of its own (FAT, a share) refuses every owner
// but the one it shows: that is what it can hold, no failure.
bool HoldsNoOwners(const NewEntry& entry) {
  // What the file system's probe found, where it was made: an owner given
  // there and not kept.
  struct stat info {};
  FileSystemTraits traits;
  if ((entry.fd >= 0 ? fstat(entry.fd, &info) : lstat(entry.path, &info)) == 0 && ProbedTraits(info.st_dev, traits)) {
    return !traits.holds_owners;
  }
  struct statfs system {};
  const int result = entry.fd >= 0 ? fstatfs(entry.fd, &system) : statfs(entry.path, &system);
  return result == 0 && IsFatOrShare(static_cast<unsigned long>(system.f_type));
}

// The user the program runs as, asked once: it does not change.
uid_t EffectiveUser() {
  static const uid_t user = geteuid();
  return user;
}

// Whether a refusal means that there are no extended attributes here.
bool NoneHeld(int error_number) { return error_number == ENOTSUP || error_number == ENOSYS; }

// The attributes this process copies: the user's own and the POSIX ACLs
// (the owner of a file may give it one, as cp -a does), and as root those
// of the system's trusted and security spaces.
bool Copied(std::string_view name, bool root) {
  if (name.rfind("user.", 0) == 0) return true;
  if (name == "system.posix_acl_access" || name == "system.posix_acl_default") return true;
  if (!root) return false;
  return name.rfind("trusted.", 0) == 0 || name.rfind("security.", 0) == 0;
}

// The value of one attribute; false with errno when it cannot be read.
bool ReadValue(int fd, const char* path, const char* name, std::vector<char>& value) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = fd >= 0 ? fgetxattr(fd, name, nullptr, 0) : lgetxattr(path, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<size_t>(size));
    if (size == 0) return true;
    const ssize_t got = fd >= 0 ? fgetxattr(fd, name, value.data(), value.size())
                                : lgetxattr(path, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // grown meanwhile: asked again
  }
  return false;
}

}  // namespace

bool NewFileOwnedAs(const std::string& folder, uid_t owner, gid_t group) {
  static const gid_t own_group = getegid();
  if (owner != EffectiveUser() || group != own_group) return false;
  // The folder the files of a thread go to changes seldom.
  thread_local std::string last_folder;
  thread_local bool gives_group = true;
  if (folder != last_folder) {
    struct stat info {};
    // Through its held handle, where it is a folder of the run.
    gives_group = (folder.empty() ? stat(".", &info)
                                  : AtHeldFolder(folder, [&](const char* self) { return stat(self, &info); })) != 0 ||
                  (info.st_mode & S_ISGID) != 0;
    last_folder = folder;
  }
  return !gives_group;
}

bool GiveOwner(const NewEntry& entry, uid_t owner, gid_t group, mode_t* mode) {
  const bool root = EffectiveUser() == 0;
  bool owner_arrived = owner == EffectiveUser();
  bool group_arrived = false;
  bool refused = false;
  if (root) {
    if (ChangeOwner(entry, owner, group) == 0) {
      owner_arrived = group_arrived = true;
    } else {
      refused = !HoldsNoOwners(entry);
      owner_arrived = false;
    }
  } else {
    // A group the user does not belong to cannot be given: no failure, as
    // with cp -a.
    group_arrived = ChangeOwner(entry, static_cast<uid_t>(-1), group) == 0;
  }
  // A set-id bit stays only with its owner or group: a copy never makes a
  // program run as someone it does not belong to.
  if (!owner_arrived) *mode &= ~static_cast<mode_t>(S_ISUID);
  if (!group_arrived) *mode &= ~static_cast<mode_t>(S_ISGID);
  return !refused;
}

uint32_t CopyExtendedAttributes(int source_fd, const char* source_path, const NewEntry& entry, bool* given) {
  // One call tells the names; a source without any (the usual case) costs
  // nothing more. A long list is asked again into room of its size.
  char first[256];
  std::vector<char> more;
  char* list = first;
  size_t room = sizeof first;
  ssize_t listed = -1;
  for (int attempt = 0; attempt < 4; ++attempt) {
    listed = source_fd >= 0 ? flistxattr(source_fd, list, room) : llistxattr(source_path, list, room);
    if (listed >= 0 || errno != ERANGE) break;
    const ssize_t needed = source_fd >= 0 ? flistxattr(source_fd, nullptr, 0) : llistxattr(source_path, nullptr, 0);
    if (needed < 0) break;
    more.resize(static_cast<size_t>(needed) + 256);
    list = more.data();
    room = more.size();
  }
  if (listed < 0) return NoneHeld(errno) ? kErrSuccess : MapErrno(errno);
  const bool root = EffectiveUser() == 0;
  std::vector<char> value;
  uint32_t first_error = kErrSuccess;
  for (size_t at = 0; at < static_cast<size_t>(listed);) {
    const char* name = list + at;
    const size_t length = strnlen(name, static_cast<size_t>(listed) - at);
    at += length + 1;
    if (!Copied(std::string_view(name, length), root)) continue;
    if (!ReadValue(source_fd, source_path, name, value)) {
      // Gone meanwhile: nothing to copy.
      if (errno != ENODATA && first_error == kErrSuccess) first_error = MapErrno(errno);
      continue;
    }
    const int set = entry.fd >= 0 ? fsetxattr(entry.fd, name, value.data(), value.size(), 0)
                                  : lsetxattr(entry.path, name, value.data(), value.size(), 0);
    if (set == 0) {
      if (given != nullptr) *given = true;
      continue;
    }
    // A target that holds no extended attributes at all is no failure.
    if (NoneHeld(errno)) return first_error;
    if (first_error == kErrSuccess) first_error = MapErrno(errno);
  }
  return first_error;
}

}  // namespace quenda::platform::posix
