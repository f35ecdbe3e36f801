// Errors of a share that went away, on POSIX systems: the network errors a
// mounted share (NFS, SMB, sshfs and other FUSE file systems) answers with
// while its server cannot be reached, and EIO where it comes from such a
// file system.
#include "platform/share_errors.h"

#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/posix/file_system_types.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/run_folders.h"

namespace quenda::platform {

bool OnRemoteFileSystem(TextView path) {
  std::string at = posix::ToSystemPath(path);
  for (;;) {
    // In its folder as the run reached it: a link put on the way tells
    // nothing of the run's own file systems.
    posix::Place place(at.empty() ? std::string("/") : at);
    struct statfs info{};
    if (place.reached() && statfs(place.Path(), &info) == 0) return posix::IsRemote(static_cast<unsigned long>(info.f_type));
    if (!place.reached()) errno = place.error();
    if (errno == posix::kFolderReplacedErrno) return false;
    if (errno != ENOENT && errno != ENOTDIR) return true;  // the file system itself does not answer
    const size_t slash = at.find_last_of('/');
    if (slash == std::string::npos || at.empty()) return false;
    at.resize(slash);
  }
}

namespace {

// Whether the file system of path's folder answers a look at that folder.
bool FolderAnswers(TextView path) {
  std::string folder = posix::ToSystemPath(path);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const size_t slash = folder.find_last_of('/');
  folder.resize(slash == std::string::npos ? 0 : std::max<size_t>(slash, 1));
  if (folder.empty()) folder = ".";
  struct statfs info {};
  return posix::AtHeldFolder(folder, [&info](const char* self) { return statfs(self, &info); }) == 0;
}

}  // namespace

PassingError ClassifyPassingError(uint32_t error, TextView path) {
  error &= ~kErrOnSource;  // the same error, whichever side met it
  // ENOTCONN, ECONNRESET, ECONNABORTED, EHOSTDOWN, EHOSTUNREACH, ENETDOWN,
  // ENETUNREACH, ETIMEDOUT and ESTALE, as the layer maps them.
  for (const uint32_t gone : {kErrNetnameDeleted, kErrConnectionAborted, kErrHostUnreachable, kErrNetworkUnreachable,
                              kErrSemTimeout, kErrUnexpNetErr}) {
    if (error == gone) return PassingError::kShareGone;
  }
  // EIO of one call is a share gone only where the file system stops
  // answering too: a look at the folder of path is asked. A FUSE driver
  // that answers EIO for what it cannot do (mknod on FAT) answers that look.
  if (error == kErrGenFailure && OnRemoteFileSystem(path) && !FolderAnswers(path)) return PassingError::kShareGone;
  // Sharing modes do not exist here: a busy file stays busy.
  return PassingError::kNone;
}

}  // namespace quenda::platform
