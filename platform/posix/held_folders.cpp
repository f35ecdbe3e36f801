// Folders held open per thread (see held_folders.h).
#include "platform/posix/held_folders.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

namespace quenda::platform::posix {

HeldFolder::~HeldFolder() { Forget(); }

int HeldFolder::Descriptor(std::string_view folder) {
  if (fd_ >= 0 && folder == folder_) return fd_;
  Forget();
  // A relative path names another folder once the current one changes.
  if (folder.empty() || folder.front() != '/') return -1;
  folder_.assign(folder);
  // Only a way to the folder: no right to read it is needed, and a path the
  // program could walk can be held.
  fd_ = open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd_;
}

int HeldFolder::DescriptorOfFolderOf(const std::string& path, const char*& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return -1;
  name = path.c_str() + slash + 1;
  return Descriptor(std::string_view(path).substr(0, slash + 1));
}

bool HeldFolder::GivesPlainModes() {
  if (fd_ < 0) return false;
  if (plain_modes_ < 0) {
    // A default ACL, where the folder has one, decides a new file's mode in
    // place of the umask. A file system without ACLs has none.
    const ssize_t size = getxattr(folder_.c_str(), "system.posix_acl_default", nullptr, 0);
    plain_modes_ = size < 0 && (errno == ENODATA || errno == ENOTSUP) ? 1 : 0;
  }
  return plain_modes_ == 1;
}

void HeldFolder::Forget() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  plain_modes_ = -1;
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
