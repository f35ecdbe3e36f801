// The last-write time of files on POSIX systems between the system's UTC
// seconds and local calendar fields. It goes to local time and back by the
// same UTC offset, the one in force now, so that a time read and written
// again arrives unchanged but for the 2-second rounding of the DOS format.
#include <climits>
#include <ctime>

#include "common/calendar.h"
#include "platform/posix/posix_util.h"

namespace quenda::platform {

namespace {

constexpr long long kSecondsPerDay = 86400;

// The days of the calendar whose year fits the calendar fields.
constexpr long long kDayLimit = 146097LL * (INT_MAX / 400 - 1);

// The UTC offset in force now, in seconds east of Greenwich.
long CurrentUtcOffset() {
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace

namespace posix {

bool LocalTimeOf(const struct timespec& time, CalendarTime& local) {
  const long long shifted = static_cast<long long>(time.tv_sec) + CurrentUtcOffset();
  long long days = shifted / kSecondsPerDay;
  long long seconds = shifted % kSecondsPerDay;
  if (seconds < 0) {
    seconds += kSecondsPerDay;
    --days;
  }
  if (days > kDayLimit || days < -kDayLimit) return false;
  CivilFromDays(days, local.year, local.month, local.day);
  local.hour = static_cast<int>(seconds / 3600);
  local.minute = static_cast<int>(seconds / 60 % 60);
  local.second = static_cast<int>(seconds % 60);
  local.millisecond = static_cast<int>(time.tv_nsec / 1000000);
  return true;
}

bool UtcSecondsOfDos(uint16_t dos_date, uint16_t dos_time, long long& utc) {
  if (dos_date == 0) return false;
  const int day = dos_date & 0x1F;
  const int month = (dos_date >> 5) & 0x0F;
  const int year = 1980 + (dos_date >> 9);
  const int second = (dos_time & 0x1F) * 2;
  const int minute = (dos_time >> 5) & 0x3F;
  const int hour = dos_time >> 11;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  utc = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600LL + minute * 60LL + second -
        CurrentUtcOffset();
  return true;
}

}  // namespace posix

}  // namespace quenda::platform
