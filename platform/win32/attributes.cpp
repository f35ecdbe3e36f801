// The attribute word of a path on Windows, links followed.
#include "platform/attributes.h"

#include <string>

#include "platform/errors.h"
#include "platform/win32/held_folders.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

using win32::LastErrorOr;
using win32::ScopedHandle;
using win32::SystemPath;

namespace {

// The attribute word of the object a path leads to; INVALID_FILE_ATTRIBUTES
// with the system error left in GetLastError.
DWORD FollowedAttributes(const std::wstring& system_path) {
  DWORD attributes = GetFileAttributesW(system_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return attributes;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!win32::TargetInformation(system_path, info)) return INVALID_FILE_ATTRIBUTES;
  return info.dwFileAttributes;
}

}  // namespace

uint32_t ReadAttributes(TextView path, uint32_t* error) {
  DWORD attributes = FollowedAttributes(SystemPath(path));
  if (error != nullptr) *error = attributes == INVALID_FILE_ATTRIBUTES ? LastErrorOr(kErrGenFailure) : kErrSuccess;
  return attributes == INVALID_FILE_ATTRIBUTES ? kInvalidAttributes : attributes;
}

bool WriteAttributes(TextView path, uint32_t attributes) {
  // The low word holds every flag that can be set; 0 stands for "normal".
  DWORD value = attributes & 0xFFFF;
  if (value == 0) value = FILE_ATTRIBUTE_NORMAL;
  // Below the run's folders, from the entry's folder, never through a link.
  if (win32::ReachParent(path).Below()) {
    HANDLE opened = INVALID_HANDLE_VALUE;
    if (win32::OpenExisting(path, FILE_WRITE_ATTRIBUTES, win32::kShareAll, FILE_FLAG_BACKUP_SEMANTICS, opened)) {
      return false;
    }
    const ScopedHandle handle(opened);
    FILE_BASIC_INFO info{};  // times of 0 stay as they are
    info.FileAttributes = value;
    return SetFileInformationByHandle(handle.Get(), FileBasicInfo, &info, sizeof info) != FALSE;
  }
  std::wstring system_path = SystemPath(path);
  DWORD current = GetFileAttributesW(system_path.c_str());
  if (current != INVALID_FILE_ATTRIBUTES && (current & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link: the attributes go to the object it leads to.
    ScopedHandle handle(CreateFileW(system_path.c_str(), FILE_WRITE_ATTRIBUTES, win32::kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.IsValid()) return false;
    FILE_BASIC_INFO info{};  // times of 0 stay as they are
    info.FileAttributes = value;
    return SetFileInformationByHandle(handle.Get(), FileBasicInfo, &info, sizeof info) != FALSE;
  }
  return SetFileAttributesW(system_path.c_str(), value) != FALSE;
}

bool FoundFolderKeepsItsOwn(TextView /*path*/) { return false; }

bool WriteFolderAttributes(TextView path, uint32_t attributes, bool /*made*/) {
  return WriteAttributes(path, attributes);
}

}  // namespace quenda::platform
