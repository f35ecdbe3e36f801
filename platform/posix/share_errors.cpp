// Errors of a share that went away, on POSIX systems: the network errors a
// mounted share (NFS, SMB, sshfs and other FUSE file systems) answers with
// while its server cannot be reached, and EIO where it comes from such a
// file system.
#include "platform/share_errors.h"

#include <sys/vfs.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/posix/posix_util.h"

namespace quenda::platform {

namespace {

// statfs types of file systems whose data lie on another machine or in
// another process.
bool IsRemoteType(unsigned long type) {
  constexpr unsigned long kRemoteTypes[] = {
      0x65735546,  // FUSE (sshfs, rclone, our test file system, ...)
      0x6969,      // NFS
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x517B,      // SMB
      0x01021997,  // 9P (a virtual machine's shared folder)
      0x786f4256,  // VirtualBox shared folder
      0x00C36400,  // Ceph
      0x6B414653,  // AFS
      0x5346414F,  // OpenAFS
      0x47504653,  // GPFS
      0x013111A8,  // IBRIX
      0x0BD00BD0,  // Lustre
  };
  for (const unsigned long remote : kRemoteTypes) {
    if (type == remote) return true;
  }
  return false;
}

// Whether path lies on a file system of another machine or process, or on
// one that does not answer at all. The nearest folder above a path that is
// not there (a temporary file not yet made) tells.
bool OnRemoteFileSystem(TextView path) {
  std::string at = posix::ToSystemPath(path);
  for (;;) {
    struct statfs info{};
    if (statfs(at.empty() ? "/" : at.c_str(), &info) == 0) return IsRemoteType(static_cast<unsigned long>(info.f_type));
    if (errno != ENOENT && errno != ENOTDIR) return true;  // the file system itself does not answer
    const size_t slash = at.find_last_of('/');
    if (slash == std::string::npos || at.empty()) return false;
    at.resize(slash);
  }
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
  if (error == kErrGenFailure && OnRemoteFileSystem(path)) return PassingError::kShareGone;
  // Sharing modes do not exist here: a busy file stays busy.
  return PassingError::kNone;
}

}  // namespace quenda::platform
