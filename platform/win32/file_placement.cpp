// Placing and removing whole files on Windows.
#include "platform/file_placement.h"

#include "platform/errors.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

using win32::LastErrorOr;
using win32::SystemPath;

uint32_t ReplaceWith(TextView source, TextView target) {
  const std::wstring target_path = SystemPath(target);
  if (MoveFileExW(SystemPath(source).c_str(), target_path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return kErrSuccess;
  }
  const uint32_t error = LastErrorOr(kErrGenFailure);
  if (error != kErrAccessDenied) return error;
  // A target that another program holds open without letting it be deleted
  // refuses the move as "access denied": asked for the right to delete it,
  // the system tells that it is in use.
  HANDLE held = CreateFileW(target_path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (held != INVALID_HANDLE_VALUE) {
    CloseHandle(held);
    return error;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION ? kErrSharingViolation : error;
}

uint32_t PlaceNew(TextView source, TextView target) {
  // Without the replace flag the move is refused where any entry stands.
  if (MoveFileExW(SystemPath(source).c_str(), SystemPath(target).c_str(), 0)) return kErrSuccess;
  const uint32_t error = LastErrorOr(kErrGenFailure);
  return error == kErrFileExists ? kErrAlreadyExists : error;
}

uint32_t RemoveFile(TextView path) {
  const std::wstring system_path = SystemPath(path);
  if (DeleteFileW(system_path.c_str())) return kErrSuccess;
  const uint32_t error = LastErrorOr(kErrGenFailure);
  // A copy that has been given the read-only attribute of its source is
  // removed all the same.
  if (error != kErrAccessDenied || !SetFileAttributesW(system_path.c_str(), FILE_ATTRIBUTE_NORMAL)) return error;
  return DeleteFileW(system_path.c_str()) ? kErrSuccess : LastErrorOr(kErrGenFailure);
}

}  // namespace quenda::platform
