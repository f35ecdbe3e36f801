// The last-write time of a file by its path, in local calendar fields.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace quenda::platform {

// Calendar fields of a local date and time.
struct CalendarTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// The last-write time of a file in local time, following links; false for a
// folder or when it cannot be read.
bool ReadLastWriteTime(TextView path, CalendarTime& local);

// Sets the last-write time alone of an existing file that can be opened for
// writing, from a DOS date and time in local time; false on any failure
// (the date 0 included).
bool WriteLastWriteTime(TextView path, uint16_t dos_date, uint16_t dos_time);

}  // namespace quenda::platform
