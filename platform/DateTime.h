#pragma once

// Days since 1899-12-30 00:00 local time; the fraction is the time of day; 0 means "never".
using TDateTime = double;

inline constexpr TDateTime OneHour = 1.0 / 24;
inline constexpr TDateTime OneMinute = 1.0 / 1440;
inline constexpr TDateTime OneSecond = 1.0 / 86400;

struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
  int DayOfWeek = 7;  // 1 = Sunday ... 7 = Saturday
};

// Calendar date and time of day to the day count; fields are not range-checked.
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int milliSecond = 0);
// The day count back to calendar fields (milliseconds rounded, carried into seconds at 1000).
TDateTimeParts DecodeDateTime(TDateTime t);
