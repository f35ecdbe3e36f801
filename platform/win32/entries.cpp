// What stands at a path on Windows: readability, folders made, existence
// and identity, links followed.
#include "platform/entries.h"

#include <string>

#include "platform/errors.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

using win32::FollowedAttributes;
using win32::LastErrorOr;
using win32::ScopedHandle;
using win32::SystemPath;

bool CanOpenForReading(TextView path) {
  ScopedHandle handle(CreateFileW(SystemPath(path).c_str(), GENERIC_READ, win32::kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle.IsValid();
}

uint32_t MakeFolder(TextView path) {
  if (CreateDirectoryW(SystemPath(path).c_str(), nullptr)) return kErrSuccess;
  return LastErrorOr(kErrGenFailure);
}

bool FileExists(TextView path) {
  std::wstring system_path = SystemPath(path);
  DWORD attributes = FollowedAttributes(system_path);
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME) return false;
  // Held open without sharing, locked, or otherwise unreadable: the folder
  // listing still tells whether the file is there.
  WIN32_FIND_DATAW found{};
  return win32::FindEntry(system_path, found) && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool GetFileIdentity(TextView path, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!win32::TargetInformation(SystemPath(path), info)) return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace quenda::platform
