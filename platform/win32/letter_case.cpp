// Whether a folder's names ignore letter case on Windows: they do, unless
// the folder has been made case-sensitive (a folder shared with Linux).
#include <windows.h>

#include "platform/paths.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

namespace {
// FILE_CS_FLAG_CASE_SENSITIVE_DIR, which older SDKs do not name.
constexpr ULONG kCaseSensitiveFolder = 0x00000001;
}  // namespace

bool IgnoresLetterCase(TextView folder) {
  const HANDLE handle = CreateFileW(win32::SystemPath(folder).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return true;
  FILE_CASE_SENSITIVE_INFO info{};
  const bool sensitive = GetFileInformationByHandleEx(handle, FileCaseSensitiveInfo, &info, sizeof info) &&
                         (info.Flags & kCaseSensitiveFolder) != 0;
  CloseHandle(handle);
  return !sensitive;
}

}  // namespace quenda::platform
