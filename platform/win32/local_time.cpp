// The last-write time of files on Windows in local calendar fields, by the
// system's own conversions, as a folder listing tells it.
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

}  // namespace win32

}  // namespace quenda::platform
