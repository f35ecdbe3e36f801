// Placing and removing whole files on Windows.
#include "platform/file_placement.h"

#include "platform/errors.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

using win32::LastErrorOr;
using win32::SystemPath;

uint32_t ReplaceWith(TextView source, TextView target) {
  if (MoveFileExW(SystemPath(source).c_str(), SystemPath(target).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return kErrSuccess;
  }
  return LastErrorOr(kErrGenFailure);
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
