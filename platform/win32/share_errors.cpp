// Errors of a share that went away, on Windows: the network errors of a
// share or mapped drive whose server cannot be reached, and the sharing and
// lock violations of a file another program holds open.
#include "platform/share_errors.h"

#include "platform/errors.h"
#include "platform/win32/win32_util.h"

#include <windows.h>

namespace quenda::platform {

bool OnRemoteFileSystem(TextView path) {
  std::wstring full = win32::FullPath(win32::Wide(path));
  if (full.empty()) return false;
  // A share path ("\\server\share\...") is on another machine; a drive is
  // asked for its kind (a mapped network drive is remote).
  if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\' && !win32::IsRawPath(full)) return true;
  if (full.size() >= 2 && full[1] == L':') return GetDriveTypeW((full.substr(0, 2) + L"\\").c_str()) == DRIVE_REMOTE;
  return false;
}

PassingError ClassifyPassingError(uint32_t error, TextView path) {
  (void)path;
  error &= ~kErrOnSource;  // the same error, whichever side met it
  switch (error) {
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_BAD_NETPATH:
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_HOST_UNREACHABLE:
    case ERROR_SEM_TIMEOUT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NETWORK_BUSY:
    case ERROR_BAD_NET_RESP:
    case ERROR_NET_WRITE_FAULT:
    case ERROR_VC_DISCONNECTED:
    case ERROR_CONNECTION_ABORTED:
    case ERROR_CONNECTION_INVALID:
    case ERROR_NO_NETWORK:
    case ERROR_REM_NOT_LIST:
      return PassingError::kShareGone;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return PassingError::kFileHeld;
    default:
      return PassingError::kNone;
  }
}

}  // namespace quenda::platform
