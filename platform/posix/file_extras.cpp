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

// A folder of the run for the calls of owners.h: opened through its held
// handle where it may be read; otherwise by its name in its held folder,
// which those calls take as itself (a link there is not followed).
class FolderEntry {
 public:
  explicit FolderEntry(const std::string& path)
      : fd_(posix::AtHeldFolder(path, [](const char* self) {
          return open(self, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        })),
        place_(path) {}
  ~FolderEntry() {
    if (fd_ >= 0) close(fd_);
  }
  FolderEntry(const FolderEntry&) = delete;
  FolderEntry& operator=(const FolderEntry&) = delete;

  bool Reached() const { return fd_ >= 0 || place_.reached(); }
  posix::NewEntry Entry() { return fd_ >= 0 ? posix::NewEntry{fd_, nullptr} : posix::NewEntry{-1, place_.Path()}; }
  bool Status(struct stat& info) {
    return fd_ >= 0 ? fstat(fd_, &info) == 0
                    : fstatat(place_.folder(), place_.name(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
  }

 private:
  int fd_;
  posix::Place place_;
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
  const posix::NewEntry from_entry = from_folder.Entry();
  return posix::CopyExtendedAttributes(from_entry.fd, from_entry.path, to_folder.Entry()) == kErrSuccess && carried;
}

}  // namespace quenda::platform
