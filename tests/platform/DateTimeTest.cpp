// The calendar arithmetic of TDateTime.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/DateTime.h"

namespace {

// --- TDateTime ---

struct TDateCase {
  // The calendar parts, the day count they encode to, and the weekday, where 1 is Sunday and 7
  // Saturday, as the row for 1899-12-30 shows with 7.
  int Year, Month, Day, Hour, Minute, Second, MilliSecond;
  TDateTime Value;
  int DayOfWeek;
};

void PrintTo(const TDateCase& c, std::ostream* out) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", c.Year, c.Month, c.Day,
                c.Hour, c.Minute, c.Second, c.MilliSecond);
  *out << text;
}

// Day counts start at 0.0 for 1899-12-30 and the fraction is the time of day. The last row is one
// millisecond before midnight: 73111 - 0.001 / 86400.
const TDateCase DateCases[] = {
    {1899, 12, 30, 0, 0, 0, 0, 0.0, 7},
    {1900, 1, 1, 0, 0, 0, 0, 2.0, 2},
    {1975, 3, 16, 0, 0, 0, 0, 27469.0, 1},
    {2000, 1, 1, 12, 0, 0, 0, 36526.5, 7},
    {2024, 2, 29, 6, 0, 0, 0, 45351.25, 5},
    {2026, 12, 8, 14, 30, 5, 0, 46364 + (14 * 3600 + 30 * 60 + 5) / 86400.0, 3},
    {2027, 1, 1, 0, 0, 1, 0, 46388 + 1 / 86400.0, 6},
    {2038, 1, 19, 3, 14, 8, 0, 50424 + (3 * 3600 + 14 * 60 + 8) / 86400.0, 3},
    {2100, 3, 1, 23, 59, 59, 999, 73111 - 0.001 / 86400, 2},
};

class DateTimeTable : public testing::TestWithParam<TDateCase> {};

TEST_P(DateTimeTable, EncodesAndDecodes) {
  const TDateCase& c = GetParam();
  const TDateTime value =
      EncodeDateTime(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, c.MilliSecond);
  // 1e-9 of a day is about 86 microseconds, well under the millisecond the parts resolve.
  EXPECT_NEAR(value, c.Value, 1e-9);
  const TDateTimeParts parts = DecodeDateTime(value);
  EXPECT_EQ(parts.Year, c.Year);
  EXPECT_EQ(parts.Month, c.Month);
  EXPECT_EQ(parts.Day, c.Day);
  EXPECT_EQ(parts.Hour, c.Hour);
  EXPECT_EQ(parts.Minute, c.Minute);
  EXPECT_EQ(parts.Second, c.Second);
  EXPECT_EQ(parts.MilliSecond, c.MilliSecond);
  EXPECT_EQ(parts.DayOfWeek, c.DayOfWeek);
}

INSTANTIATE_TEST_SUITE_P(Dates, DateTimeTable, testing::ValuesIn(DateCases));

TEST(DateTime, EveryMillisecondOfASecondRoundTrips) {
  // A day count is not exact in binary: truncating instead of rounding loses a millisecond.
  for (int ms = 0; ms < 1000; ++ms) {
    const TDateTimeParts parts = DecodeDateTime(EncodeDateTime(2027, 1, 1, 0, 0, 1, ms));
    ASSERT_EQ(parts.Second, 1) << ms;
    ASSERT_EQ(parts.MilliSecond, ms);
  }
}

// 0.4 ms before midnight on 2026-12-31 rounds up to 00:00:00.000 on 2027-01-01, a Friday (6), so
// the carry must reach the day, the month and the year.
TEST(DateTime, RoundingCarriesIntoTheNextDay) {
  const TDateTimeParts parts =
      DecodeDateTime(EncodeDateTime(2026, 12, 31) + (86400 - 0.0004) / 86400);
  EXPECT_EQ(parts.Year, 2027);
  EXPECT_EQ(parts.Month, 1);
  EXPECT_EQ(parts.Day, 1);
  EXPECT_EQ(parts.Hour, 0);
  EXPECT_EQ(parts.Second, 0);
  EXPECT_EQ(parts.MilliSecond, 0);
  EXPECT_EQ(parts.DayOfWeek, 6);
  // 499.6 ms must round to 500, not be truncated to 499.
  const TDateTimeParts half = DecodeDateTime(EncodeDateTime(2026, 12, 8) + 0.4996 / 86400);
  EXPECT_EQ(half.Second, 0);
  EXPECT_EQ(half.MilliSecond, 500);
}

TEST(DateTime, DaysOfAWeekInOrder) {
  // 2026-12-06 is a Sunday.
  for (int day = 0; day < 7; ++day) {
    // 23:59 is near the day's end, where a rounding slip would show the next weekday; day + 1
    // follows from Sunday being 1.
    EXPECT_EQ(DecodeDateTime(EncodeDateTime(2026, 12, 6 + day, 23, 59)).DayOfWeek, day + 1);
  }
}

}  // namespace
