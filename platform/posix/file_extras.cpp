// Owner, group and extended attributes from a source's open stream to a new
// file's (see file_extras.h).
#include "platform/file_extras.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/types.h>

#include <string>

#include "platform/attributes.h"
#include "platform/errors.h"
#include "platform/posix/owners.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/run_folders.h"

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

namespace {

// A folder of the run for the calls of owners.h, by a path that leads
// through its held handle to the folder itself ("/proc/self/fd/N/.": those
// calls take a link at a path's end as itself, and "." is none), so that
// no open of the folder is needed (on a share each costs a round trip); a
// folder below no run folder by its own path.
class FolderEntry {
 public:
  explicit FolderEntry(const std::string& path) {
    int error = 0;
    held_ = posix::ReachFolder(path, error);
    reached_ = error == 0;
    if (held_) {
      char self[40];
      posix::SelfPath(held_->fd, self, sizeof self);
      path_ = std::string(self) + "/.";
    } else {
      path_ = path;
    }
  }

  bool Reached() const { return reached_; }
  posix::NewEntry Entry() const { return posix::NewEntry{-1, path_.c_str()}; }
  bool Status(struct stat& info) const {
    return held_ ? fstat(held_->fd, &info) == 0 : stat(path_.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

 private:
  posix::FolderRef held_;
  std::string path_;
  bool reached_ = false;
};

}  // namespace

bool CarryFolderExtras(TextView source, TextView target) {
  const std::string to = posix::ToSystemPath(target);
  // Both folders as the run reached them: what a link put at either name
  // leads to is neither read nor changed.
  FolderEntry from_folder(posix::ToSystemPath(source));
  FolderEntry to_folder(to);
  struct stat info {};
  if (!from_folder.Reached() || !to_folder.Reached() || !from_folder.Status(info)) return false;
  bool carried = true;
  // The folder above, which decides the group a new folder gets.
  std::string above = to;
  while (above.size() > 1 && above.back() == '/') above.pop_back();
  above.resize(above.rfind('/') == std::string::npos ? 0 : above.rfind('/') + 1);
  if (!posix::NewFileOwnedAs(above, info.st_uid, info.st_gid)) {
    // The folder's set-id bits are a sharing rule, no privilege: its mode
    // keeps them.
    mode_t ignored = 0;
    carried = posix::GiveOwner(to_folder.Entry(), info.st_uid, info.st_gid, &ignored);
  }
  return posix::CopyExtendedAttributes(-1, from_folder.Entry().path, to_folder.Entry()) == kErrSuccess && carried;
}

}  // namespace quenda::platform
