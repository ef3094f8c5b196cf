// pkg/timecell/civil.h
//
// Proleptic Gregorian calendar arithmetic on plain integers: days since 1970-01-01 for any
// year (negative years and year 0 included), and back. Header-only; pure functions.
#pragma once

#include <cstdint>

namespace plugin {
namespace civil {

constexpr int64_t kSecondsPerDay = 86400;
// 400 Gregorian years: the calendar (and so every yearly rule) repeats after this many days.
constexpr int64_t kDaysPer400Years = 146097;

constexpr bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int DaysInMonth(int64_t y, int m) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of y-m-d. REQUIRES: 1 <= m <= 12; d may lie outside the month (it then
// counts on from the first of the month, so February 30 is March 1 or 2).
constexpr int64_t DaysFromCivil(int64_t y, int m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;                          // [0, 399]
  const int64_t mp = m > 2 ? m - 3 : m + 9;                   // March = 0
  const int64_t doy = (153 * mp + 2) / 5;                     // days before the month
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;  // [0, 146096]
  return era * kDaysPer400Years + doe - 719468 + (d - 1);
}

struct Date {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

constexpr Date CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - (kDaysPer400Years - 1)) / kDaysPer400Years;
  const int64_t doe = z - era * kDaysPer400Years;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Date{yoe + era * 400 + (m <= 2), m, d};
}

// Floor division and the matching remainder in [0, b) (for b > 0); no overflow for any a.
constexpr int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
constexpr int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r != 0 && ((r < 0) != (b < 0)) ? r + b : r;
}

// 0 = Sunday .. 6 = Saturday.
constexpr int WeekdayFromDays(int64_t days) { return static_cast<int>(FloorMod(days + 4, 7)); }

}  // namespace civil
}  // namespace plugin
