/*
 * Converts between TDateTime day counts and calendar fields through integer day numbers from
 * 1970-01-01. Both directions use the 400-year-era civil calendar algorithm. DayZero shifts those
 * day numbers to TDateTime's day 0, and the time of day is carried as whole milliseconds.
 */
#include "platform/DateTime.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr int64_t MsPerDay = 86400000;

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's civil calendar algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// 1899-12-30, day 0 of TDateTime, counted from 1970-01-01.
const int64_t DayZero = DaysFromCivil(1899, 12, 30);

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Rounds toward minus infinity, unlike /: FloorDiv(-1, 7) is -1 where -1 / 7 is 0, so times
  // before 1899-12-30 still get a non-negative remainder.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int milliSecond) {
  const int64_t days = DaysFromCivil(year, month, day) - DayZero;
  const int64_t ms = ((int64_t{hour} * 60 + minute) * 60 + second) * 1000 + milliSecond;
  return static_cast<double>(days) + static_cast<double>(ms) / MsPerDay;
}

TDateTimeParts DecodeDateTime(TDateTime t) {
  // Rounding the whole value to milliseconds first carries 23:59:59.9996 into the next day.
  const int64_t total = std::llround(t * MsPerDay);
  // For example, t = -0.25 gives total -21600000, days -1 and ms 64800000, which decodes to
  // 1899-12-29 18:00.
  const int64_t days = FloorDiv(total, MsPerDay);
  int64_t ms = total - days * MsPerDay;

  TDateTimeParts parts;
  // Inverse of DaysFromCivil.
  const int64_t z = days + DayZero + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  parts.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  parts.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  parts.Year = static_cast<int>(yoe + era * 400 + (parts.Month <= 2));

  parts.Hour = static_cast<int>(ms / 3600000);
  ms %= 3600000;
  parts.Minute = static_cast<int>(ms / 60000);
  ms %= 60000;
  parts.Second = static_cast<int>(ms / 1000);
  parts.MilliSecond = static_cast<int>(ms % 1000);
  // Day 0 was a Saturday (7); day 1 a Sunday (1).
  parts.DayOfWeek = static_cast<int>(days + 6 - FloorDiv(days + 6, 7) * 7) + 1;
  return parts;
}
