// The last-write time of files on Windows, in local time by the system's
// own conversions.
#include <string>

#include "platform/file_times.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

using win32::ScopedHandle;
using win32::SystemPath;

bool ReadLastWriteTime(TextView path, CalendarTime& local) {
  std::wstring system_path = SystemPath(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(system_path.c_str(), GetFileExInfoStandard, &data)) {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A link: the time of what it leads to, when that can be reached.
      BY_HANDLE_FILE_INFORMATION info{};
      if (win32::TargetInformation(system_path, info)) {
        data.dwFileAttributes = info.dwFileAttributes;
        data.ftLastWriteTime = info.ftLastWriteTime;
      }
    }
  } else {
    DWORD code = GetLastError();
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION) return false;
    // Held by another process: the folder listing still has the time.
    WIN32_FIND_DATAW found{};
    if (!win32::FindEntry(system_path, found)) return false;
    data.dwFileAttributes = found.dwFileAttributes;
    data.ftLastWriteTime = found.ftLastWriteTime;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;

  return win32::LocalTimeOf(data.ftLastWriteTime, local);
}

bool WriteLastWriteTime(TextView path, uint16_t dos_date, uint16_t dos_time) {
  FILETIME utc_time{};
  if (!win32::FileTimeOfDos(dos_date, dos_time, utc_time)) return false;
  ScopedHandle file(CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return false;
  return SetFileTime(file.Get(), nullptr, nullptr, &utc_time) != FALSE;
}

namespace win32 {

bool LocalTimeOf(const FILETIME& utc, CalendarTime& local) {
  FILETIME local_time{};
  SYSTEMTIME fields{};
  if (!FileTimeToLocalFileTime(&utc, &local_time)) return false;
  if (!FileTimeToSystemTime(&local_time, &fields)) return false;
  local.year = fields.wYear;
  local.month = fields.wMonth;
  local.day = fields.wDay;
  local.hour = fields.wHour;
  local.minute = fields.wMinute;
  local.second = fields.wSecond;
  local.millisecond = fields.wMilliseconds;
  return true;
}

bool FileTimeOfDos(uint16_t dos_date, uint16_t dos_time, FILETIME& utc) {
  // Date 0 is day 0 of month 0, no date at all.
  if (dos_date == 0) return false;
  FILETIME local_time{};
  return DosDateTimeToFileTime(dos_date, dos_time, &local_time) && LocalFileTimeToFileTime(&local_time, &utc);
}

}  // namespace win32

}  // namespace quenda::platform
