// What a folder's file system keeps of last-write times on Windows
// (time_keeping.h): told by the name of its file system
// (GetVolumeInformationByHandleW; a share answers with its server's).
#include <windows.h>

#include <cwchar>

#include "platform/time_keeping.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

bool AskTimeKeeping(TextView folder, TimeKeeping& keeping) {
  constexpr int64_t kSecond = 1000000000;
  // NTFS, ReFS and the shares keep a FILETIME's 100 ns; so does every file
  // system that does not say otherwise.
  keeping = {100, true, false};
  const HANDLE handle = CreateFileW(win32::SystemPath(folder).c_str(), FILE_READ_ATTRIBUTES, win32::kShareAll,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  wchar_t name[MAX_PATH + 1] = {};
  if (GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) {
    if (_wcsicmp(name, L"FAT") == 0 || _wcsicmp(name, L"FAT12") == 0 || _wcsicmp(name, L"FAT16") == 0 ||
        _wcsicmp(name, L"FAT32") == 0) {
      keeping.step = 2 * kSecond;
    } else if (_wcsicmp(name, L"exFAT") == 0) {
      keeping.step = 10000000;
    }
  }
  CloseHandle(handle);
  return true;
}

}  // namespace quenda::platform
