// Calendar fields of a local date and time, as the file services tell a
// last-write time.
#pragma once

namespace quenda::platform {

struct CalendarTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

}  // namespace quenda::platform
