// The last-write time of files on Windows between file times (UTC) and
// local calendar fields, by the system's own conversions.
#include "platform/win32/win32_util.h"

namespace quenda::platform {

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
