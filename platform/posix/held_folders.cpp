// Folders held per thread (see held_folders.h).
#include "platform/posix/held_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

namespace quenda::platform::posix {

int HeldFolder::Descriptor(std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (ref_ && folder == folder_) return ref_->fd;
  Forget();
  // A relative path names another folder once the current one changes.
  if (folder.empty() || folder.front() != '/') return AT_FDCWD;
  ref_ = ReachFolder(folder, error_);
  if (!ref_ && error_ == 0) {
    // Below neither of the run's folders (or with no run under way): by
    // its path. Only a way to the folder: no right to read it is needed.
    const int fd = open(std::string(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) error_ = errno;
    else ref_ = std::make_shared<HeldFolderHandle>(fd);
  }
  if (!ref_) return -1;
  folder_.assign(folder);
  return ref_->fd;
}

int HeldFolder::DescriptorOfFolderOf(const std::string& path, const char*& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    name = path.c_str();
    return AT_FDCWD;
  }
  name = path.c_str() + slash + 1;
  return Descriptor(std::string_view(path).substr(0, slash == 0 ? 1 : slash));
}

bool HeldFolder::WasRemoved() {
  if (!ref_) return false;
  struct stat info {};
  if (fstat(ref_->fd, &info) != 0 || info.st_nlink > 0) return false;
  // Let go here and in the run's record, so that a folder made anew at
  // its path is reached.
  LetRemovedFolderGo(folder_);
  Forget();
  return true;
}

bool HeldFolder::GivesPlainModes() {
  if (!ref_) return false;
  if (plain_modes_ < 0) {
    // A default ACL, where the folder has one, decides a new file's mode in
    // place of the umask. A file system without ACLs has none.
    char self[40];
    SelfPath(ref_->fd, self, sizeof self);
    const ssize_t size = getxattr(self, "system.posix_acl_default", nullptr, 0);
    plain_modes_ = size < 0 && (errno == ENODATA || errno == ENOTSUP) ? 1 : 0;
  }
  return plain_modes_ == 1;
}

void HeldFolder::Forget() {
  ref_.reset();
  plain_modes_ = -1;
  error_ = 0;
  folder_.clear();
}

HeldFolder& SourceFolderOfThread() {
  thread_local HeldFolder folder;
  return folder;
}

HeldFolder& TargetFolderOfThread() {
  thread_local HeldFolder folder;
  return folder;
}

}  // namespace quenda::platform::posix
