// Errors of a share that went away, on POSIX systems: the network errors a
// mounted share (NFS, SMB, sshfs and other FUSE file systems) answers with
// while its server cannot be reached, and EIO where it comes from such a
// file system.
#include "platform/share_errors.h"

#include <sys/vfs.h>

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

PassingError ClassifyPassingError(uint32_t error, TextView path) {
  error &= ~kErrOnSource;  // the same error, whichever side met it
  // ENOTCONN, ECONNRESET, ECONNABORTED, EHOSTDOWN, EHOSTUNREACH, ENETDOWN,
  // ENETUNREACH, ETIMEDOUT and ESTALE, as the layer maps them.
  for (const uint32_t gone : {kErrNetnameDeleted, kErrConnectionAborted, kErrHostUnreachable, kErrNetworkUnreachable,
                              kErrSemTimeout, kErrUnexpNetErr}) {
    if (error == gone) return PassingError::kShareGone;
  }
  if (error == kErrGenFailure && OnRemoteFileSystem(path)) return PassingError::kShareGone;
  // Sharing modes do not exist here: a busy file stays busy.
  return PassingError::kNone;
}

}  // namespace quenda::platform
