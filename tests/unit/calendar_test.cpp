// The calendar: day numbers of dates and back, month lengths.
#include <gtest/gtest.h>

#include <tuple>

#include "common/calendar.h"

namespace quenda {
namespace {

// Checks the two conversions between dates and day numbers against each other and against fixed
// rows. Day 0 is 1 January 1970, so 31 December 1969 is -1. Each row goes through DaysFromCivil
// and back through CivilFromDays, so an error that cancels out in the round trip still shows in
// the fixed number.
TEST(CalendarTest, DayNumbersOfDates) {
  const struct {
    int year, month, day;
    long long days;
  } kRows[] = {
      {1970, 1, 1, 0},           {1969, 12, 31, -1},   {1980, 1, 1, 3652},      {2000, 2, 29, 11016},
      {2000, 3, 1, 11017},       {2107, 12, 31, 50402}, {1899, 12, 30, -25569}, {1600, 3, 1, -135080},
      {1, 1, 1, -719162},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(testing::Message() << row.year << "-" << row.month << "-" << row.day);
    EXPECT_EQ(DaysFromCivil(row.year, row.month, row.day), row.days);
    int year = 0, month = 0, day = 0;
    CivilFromDays(row.days, year, month, day);
    EXPECT_EQ(std::tie(year, month, day), std::tie(row.year, row.month, row.day));
  }
}

TEST(CalendarTest, EveryDayFollowsTheDayBefore) {
  // From 1 March 1600 to the end of 2400: each day number gives a real date
  // and comes back from it, and the dates run on day by day.
  int year = 0, month = 0, day = 0;
  // Starts with the day before the range, 29 February 1600, so that the first pass, on 1 March,
  // already has a last_day and last_month to compare with.
  CivilFromDays(DaysFromCivil(1600, 3, 1) - 1, year, month, day);
  for (long long days = DaysFromCivil(1600, 3, 1); days <= DaysFromCivil(2400, 12, 31); ++days) {
    const int last_day = day;
    const int last_month = month;
    CivilFromDays(days, year, month, day);
    ASSERT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month)) << days;
    ASSERT_EQ(DaysFromCivil(year, month, day), days);
    if (day != 1) {
      ASSERT_EQ(day, last_day + 1) << days;
    } else {
      // On the first of a month the day before must have closed its month. For 1 January that
      // month is December of the year before, hence year - 1.
      ASSERT_EQ(last_day, DaysInMonth(month == 1 ? year - 1 : year, last_month)) << days;
    }
  }
}

TEST(CalendarTest, MonthLengthsAndLeapYears) {
  const struct {
    int year, month, days;
  } kRows[] = {
      {2023, 2, 28}, {2024, 2, 29}, {1900, 2, 28}, {2000, 2, 29}, {2100, 2, 28},
      {2021, 1, 31}, {2021, 4, 30}, {2021, 11, 30}, {2021, 12, 31},
  };
  for (const auto& row : kRows) {
    EXPECT_EQ(DaysInMonth(row.year, row.month), row.days) << row.year << "-" << row.month;
  }
  // Divisible by 400 is a leap year, by 100 alone is not: 2000 against 1900.
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2023));
}

}  // namespace
}  // namespace quenda
