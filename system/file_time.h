// The last-write time carried from one file to another: local date-time
// values and their DOS packing.
#pragma once

#include <cstdint>

#include "platform/calendar_time.h"

namespace quenda {

// A local date and time: days since 30 December 1899, the fraction being the
// time of day.
using TDateTime = double;

// DOS date (high 16 bits) and time (low 16 bits); 0 outside 1980 to 2107.
uint32_t DateTimeToDos(TDateTime value);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond);
// Splits a date-time value into its calendar fields.
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& millisecond);

// The DOS date and time of a local time read from a file: rounded down to
// an even second; 0 outside 1980 to 2107.
uint32_t DosDateTimeOf(const platform::CalendarTime& local);

}  // namespace quenda
