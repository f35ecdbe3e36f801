// The proleptic Gregorian calendar: days counted from 1 January 1970 and
// back to year, month and day, leap years and month lengths.
#pragma once

namespace quenda {

// Days since 1 January 1970 of a date (negative before it). Months run from
// 1 to 12; the day is not checked against the month.
long long DaysFromCivil(int year, int month, int day);

// The date of a day counted from 1 January 1970.
void CivilFromDays(long long days, int& year, int& month, int& day);

bool IsLeapYear(int year);

// The number of days of a month (1 to 12) in a year.
int DaysInMonth(int year, int month);

}  // namespace quenda
