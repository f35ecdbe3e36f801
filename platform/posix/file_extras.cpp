// Owner, group and extended attributes from a source's open stream to a new
// file's (see file_extras.h).
#include "platform/file_extras.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/attributes.h"
#include "platform/errors.h"
#include "platform/posix/owners.h"
#include "platform/posix/posix_util.h"

namespace quenda::platform {

bool CarryOwner(FileStream& source, FileStream& target, TextView folder, uint32_t& attributes) {
  uint32_t owner = 0;
  uint32_t group = 0;
  if (!source.ReadOwner(owner, group) || !target.IsOpen()) return false;
  // Made by its own user in its own group: nothing to give.
  thread_local std::string system_folder;
  posix::ToSystemPath(folder, system_folder);
  if (posix::NewFileOwnedAs(system_folder, static_cast<uid_t>(owner), static_cast<gid_t>(group))) {
    return true;
  }
  if (attributes == kInvalidAttributes || (attributes >> 16) == 0) {
    mode_t ignored = 0;
    return posix::GiveOwner(posix::NewEntry{static_cast<int>(target.NativeHandle()), nullptr}, owner, group, &ignored);
  }
  mode_t mode = static_cast<mode_t>(attributes >> 16);
  const bool given = posix::GiveOwner(posix::NewEntry{static_cast<int>(target.NativeHandle()), nullptr},
                                      static_cast<uid_t>(owner), static_cast<gid_t>(group), &mode);
  attributes = (attributes & 0xFFFFu) | (static_cast<uint32_t>(mode) << 16);
  return given;
}

uint32_t CarryExtendedAttributes(FileStream& source, FileStream& target) {
  if (!source.IsOpen() || !target.IsOpen()) return kErrInvalidHandle;
  bool given = false;
  const uint32_t error = posix::CopyExtendedAttributes(
      static_cast<int>(source.NativeHandle()), nullptr, posix::NewEntry{static_cast<int>(target.NativeHandle()), nullptr},
      &given);
  // An access ACL sets the mode's bits along with it.
  if (given) target.ModeMayHaveChanged();
  return error;
}

bool CarryFolderExtras(TextView source, TextView target) {
  const std::string from = posix::ToSystemPath(source);
  const std::string to = posix::ToSystemPath(target);
  struct stat info {};
  if (stat(from.c_str(), &info) != 0) return false;
  bool carried = true;
  // The folder above, which decides the group a new folder gets.
  std::string above = to;
  while (above.size() > 1 && above.back() == '/') above.pop_back();
  above.resize(above.rfind('/') == std::string::npos ? 0 : above.rfind('/') + 1);
  if (!posix::NewFileOwnedAs(above, info.st_uid, info.st_gid)) {
    // The folder's set-id bits are a sharing rule, no privilege: its mode
    // keeps them.
    mode_t ignored = 0;
    carried = posix::GiveOwner(posix::NewEntry{-1, to.c_str()}, info.st_uid, info.st_gid, &ignored);
  }
  return posix::CopyExtendedAttributes(-1, from.c_str(), posix::NewEntry{-1, to.c_str()}) == kErrSuccess && carried;
}

}  // namespace quenda::platform
