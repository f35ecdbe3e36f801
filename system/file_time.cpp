/*
 * Converts calendar fields to a day count with a time fraction and back, and packs such a value as
 * DOS date and time. A local time read from a file is encoded first, then decoded again inside
 * DateTimeToDos for packing. Encoder and decoder share the epoch offset and the sign rule, so they
 * must change together.
 */
#include "system/file_time.h"

#include <cmath>

#include "common/calendar.h"
#include "platform/calendar_time.h"

namespace quenda {

namespace {

constexpr double kMillisecondsPerDay = 86400000.0;

// 30 December 1899, day 0 of the date-time values.
const long long kEpochDays = DaysFromCivil(1899, 12, 30);

}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
  const double days = static_cast<double>(DaysFromCivil(year, month, day) - kEpochDays);
  const double time = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / kMillisecondsPerDay;
  // Before the epoch the fraction counts forward from the day, as the whole
  // part counts backward.
  return days >= 0 ? days + time : days - time;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& millisecond) {
  // The fraction's sign is dropped: -1.25 is day -1 plus a quarter day, 29 December 1899 06:00.
  double whole = std::trunc(value);
  double fraction = std::fabs(value - whole);
  // Rounding absorbs the floating-point error; cutting off could turn 10:00:00 into 09:59:59.999,
  // packed as 09:59:58.
  long long ms = std::llround(fraction * kMillisecondsPerDay);
  // Rounding can reach a full day, which would otherwise decode as hour 24.
  if (ms >= 86400000LL) {
    ms -= 86400000LL;
    whole += value >= 0 ? 1 : -1;
  }
  CivilFromDays(static_cast<long long>(whole) + kEpochDays, year, month, day);
  hour = static_cast<int>(ms / 3600000);
  minute = static_cast<int>(ms / 60000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  millisecond = static_cast<int>(ms % 1000);
}

uint32_t DateTimeToDos(TDateTime value) {
  int year, month, day, hour, minute, second, millisecond;
  DecodeDateTime(value, year, month, day, hour, minute, second, millisecond);
  // The year has seven bits, so 1980 + 127 is the last.
  if (year < 1980 || year > 2107) return 0;
  const uint32_t date = static_cast<uint32_t>(day) | (static_cast<uint32_t>(month) << 5) |
                        (static_cast<uint32_t>(year - 1980) << 9);
  // Five bits hold the seconds only in pairs: 59 is stored as 29.
  const uint32_t time = static_cast<uint32_t>(second / 2) | (static_cast<uint32_t>(minute) << 5) |
                        (static_cast<uint32_t>(hour) << 11);
  return (date << 16) | time;
}

uint32_t DosDateTimeOf(const platform::CalendarTime& local) {
  return DateTimeToDos(EncodeDateTime(local.year, local.month, local.day, local.hour, local.minute, local.second,
                                      local.millisecond));
}

}  // namespace quenda
