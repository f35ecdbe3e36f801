// The last-write time of files on POSIX systems in local calendar fields,
// by the UTC offset in force now, as a folder listing tells it. A copy
// carries the system's own time value and needs no conversion.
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

}  // namespace posix

}  // namespace quenda::platform
