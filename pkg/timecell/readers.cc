// pkg/timecell/readers.cc
#include "pkg/timecell/readers.h"

#include "pkg/timecell/civil.h"

namespace plugin {
namespace readers {
namespace {

constexpr const char* kUnsupportedFormat = "unsupported timestamp format";
constexpr const char* kCompactNotNumeric = "compact timestamp is not numeric";
constexpr const char* kCompactLength = "unsupported compact timestamp length";
constexpr const char* kCompactRange = "compact timestamp is out of range";
constexpr const char* kSyslogFormat = "unsupported syslog timestamp format";
constexpr const char* kNotNumeric = "timestamp is not numeric";
constexpr const char* kIntegerRange = "timestamp integer is out of range";
constexpr const char* kOverflow = "timestamp overflows int64";
constexpr const char* kSubNanosecond =
    "nanosecond timestamp does not support sub-nanosecond fractions";
constexpr const char* kFractionNotNumeric = "timestamp fractional part is not numeric";

constexpr int64_t kNanosPerSecond = 1000000000;

int Digits(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

Reading Success(int64_t seconds, int64_t nanos) {
  // nanos may lie in (-1e9, 2e9); bring it into [0, 1e9).
  seconds += civil::FloorDiv(nanos, kNanosPerSecond);
  nanos = civil::FloorMod(nanos, kNanosPerSecond);
  return Reading{base::Instant{seconds, static_cast<int32_t>(nanos)}, nullptr};
}

Reading Failure(const char* why) { return Reading{base::Instant::YearOneZero(), why}; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Divisions by constants in readPlainUtc, as multiplications and a table that are exact in the
// ranges used there (checked at compile time).
constexpr unsigned Div400(unsigned y) { return (y * 5243) >> 21; }  // y < 10400
constexpr unsigned Div100(unsigned y) { return (y * 41) >> 12; }    // y < 400
// Days before each month of a year that starts in March: (153 * month + 2) / 5.
constexpr unsigned kDaysBeforeMarchMonth[12] = {0,   31,  61,  92,  122, 153,
                                                184, 214, 245, 275, 306, 337};
constexpr bool DivisionsExact() {
  for (unsigned y = 0; y < 10400; ++y) {
    if (Div400(y) != y / 400 || (y < 400 && Div100(y) != y / 100)) return false;
  }
  for (unsigned m = 0; m < 12; ++m) {
    if (kDaysBeforeMarchMonth[m] != (153 * m + 2) / 5) return false;
  }
  return true;
}
static_assert(DivisionsExact());

}  // namespace

bool readPlainUtc(std::string_view s, base::Instant* out) {
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return false;
  }
  // The fields in unsigned arithmetic, without a branch per digit: a byte that is no digit
  // gives a value above 9 and marks the text.
  bool not_digit = false;
  auto digit = [&](size_t i) {
    const unsigned d = static_cast<unsigned char>(s[i]) - unsigned{'0'};
    not_digit |= d > 9;
    return d;
  };
  const unsigned year = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3);
  const unsigned month = digit(5) * 10 + digit(6);
  const unsigned day = digit(8) * 10 + digit(9);
  const unsigned hour = digit(11) * 10 + digit(12);
  const unsigned min = digit(14) * 10 + digit(15);
  const unsigned sec = digit(17) * 10 + digit(18);
  if (not_digit || month < 1 || month > 12 || day < 1 ||
      day > static_cast<unsigned>(civil::DaysInMonth(year, static_cast<int>(month))) || hour > 23 ||
      min > 59 || sec > 59) {
    return false;
  }
  static constexpr int32_t kScale[10] = {1000000000, 100000000, 10000000, 1000000, 100000,
                                         10000,      1000,      100,      10,      1};
  size_t i = 19;
  int32_t nanos = 0;
  if ((s[i] == '.' || s[i] == ',') && i + 1 < s.size() && isDigit(s[i + 1])) {
    size_t counted = 0;
    for (++i; i < s.size() && isDigit(s[i]); ++i) {
      if (counted < 9) {
        nanos = nanos * 10 + (s[i] - '0');
        ++counted;
      }
    }
    nanos *= kScale[counted];
  }
  if (i + 1 != s.size() || s[i] != 'Z') return false;
  // civil::DaysFromCivil for the years 0 to 9999, one era (400 years) later so that the year
  // stays positive; the divisions are the multiplications below (GCC compiles this rarely taken
  // code for size, with div instructions).
  const unsigned y = year + 400 - (month <= 2);
  const unsigned era = Div400(y);
  const unsigned yoe = y - era * 400;
  const unsigned mp = month > 2 ? month - 3 : month + 9;
  const unsigned doe = yoe * 365 + yoe / 4 - Div100(yoe) + kDaysBeforeMarchMonth[mp];
  const int64_t days =
      (static_cast<int64_t>(era) - 1) * civil::kDaysPer400Years + doe - 719468 + (day - 1);
  out->seconds = days * civil::kSecondsPerDay + hour * 3600 + min * 60 + sec;
  out->nanos = nanos;
  return true;
}

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

namespace {
bool isCompactLength(size_t n) {
  return n == 8 || n == 12 || n == 14 || n == 17 || n == 20 || n == 23;
}

// The unit of an epoch integer below 10^18, by its magnitude: seconds, milliseconds or
// microseconds, with the digits of a fraction of one unit that reach nanoseconds.
struct EpochUnit {
  int64_t per_second;
  int fraction_digits;
};
EpochUnit EpochUnitOf(uint64_t magnitude) {
  if (magnitude >= 1000000000000000ULL) return {1000000, 3};
  if (magnitude >= 1000000000000ULL) return {1000, 6};
  return {1, 9};
}

}  // namespace

bool readEpochDigits(std::string_view text, base::Instant* out) {
  const size_t n = text.size();
  if (n == 0 || isCompactLength(n)) return false;
  if (n <= 18) {
    // Below 10^18: an integer of seconds, milliseconds or microseconds (never nanoseconds),
    // read as parseUnixTimestamp reads it, without its sign, fraction and range steps.
    uint64_t v = 0;
    for (const char c : text) {
      const unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
      if (d > 9) return false;
      v = v * 10 + d;
    }
    const int64_t per_second = EpochUnitOf(v).per_second;
    const int64_t value = static_cast<int64_t>(v);
    *out =
        Success(value / per_second, (value % per_second) * (kNanosPerSecond / per_second)).instant;
    return true;
  }
  if (!isDigits(text)) return false;
  const Reading r = parseUnixTimestamp(text);
  if (!r.ok()) return false;
  *out = r.instant;
  return true;
}

Reading parseCompactTimestamp(std::string_view text, const LocalZone& zone) {
  if (!isDigits(text)) return Failure(kCompactNotNumeric);
  const size_t n = text.size();
  if (!isCompactLength(n)) return Failure(kCompactLength);
  const int year = Digits(text, 0, 4);
  const int month = Digits(text, 4, 2);
  const int day = Digits(text, 6, 2);
  const int hour = n >= 12 ? Digits(text, 8, 2) : 0;
  const int min = n >= 12 ? Digits(text, 10, 2) : 0;
  const int sec = n >= 14 ? Digits(text, 12, 2) : 0;
  if (month < 1 || month > 12 || day < 1 || day > civil::DaysInMonth(year, month) || hour > 23 ||
      min > 59 || sec > 59) {
    return Failure(kCompactRange);
  }
  int64_t nanos = 0;
  if (n > 14) {
    nanos = Digits(text, 14, n - 14);
    for (size_t k = n - 14; k < 9; ++k) nanos *= 10;
  }
  const int64_t wall =
      civil::DaysFromCivil(year, month, day) * civil::kSecondsPerDay + hour * 3600 + min * 60 + sec;
  return Success(zone.WallToUtc(wall), nanos);
}

Reading parseSyslogTimestamp(std::string_view text, const layouts::Env& env) {
  Reading r;
  if (layouts::MatchFirst(layouts::kFirstSyslog, layouts::kCount, text, env, &r.instant) < 0) {
    return Failure(kSyslogFormat);
  }
  return r;
}

Reading parseStringTimestamp(std::string_view text, const layouts::Env& env) {
  // Only a text of digits alone can be compact, so the common case skips the attempt.
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    Reading compact = parseCompactTimestamp(text, *env.zone);
    if (compact.ok()) return compact;
    // Digits alone of no compact length (epoch seconds and milliseconds, say): the patterns of
    // digits alone take 8, 12 or 14 of them, all compact lengths, so none of them reads these.
    if (compact.failure == kCompactLength) return Failure(kUnsupportedFormat);
  }
  // The zone patterns, the local patterns and the syslog stamps follow one another in one
  // numbering, so one ordered search tries all three lists in their order.
  Reading r;
  if (readPlainUtc(text, &r.instant)) return r;
  if (layouts::MatchFirst(layouts::kFirstZone, layouts::kCount, text, env, &r.instant) < 0) {
    return Failure(kUnsupportedFormat);
  }
  return r;
}

const char* parseSignedTimestampInteger(int sign, std::string_view digits, uint64_t* magnitude,
                                        int64_t* value) {
  if (!isDigits(digits)) return kNotNumeric;
  uint64_t m = 0;
  for (const char c : digits) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (m > (UINT64_MAX - d) / 10) return kIntegerRange;
    m = m * 10 + d;
  }
  constexpr uint64_t kTwoTo63 = uint64_t{1} << 63;
  if (sign > 0) {
    if (m >= kTwoTo63) return kOverflow;
    *value = static_cast<int64_t>(m);
  } else {
    if (m > kTwoTo63) return kOverflow;
    *value = m == kTwoTo63 ? INT64_MIN : -static_cast<int64_t>(m);
  }
  *magnitude = m;
  return nullptr;
}

const char* parseFractionalUnitNanos(bool has_fraction, std::string_view fraction, int scale,
                                     int64_t* out) {
  *out = 0;
  if (!has_fraction || fraction.empty() || scale == 0) return nullptr;
  for (const char c : fraction) {
    if (c < '0' || c > '9') return kFractionNotNumeric;
  }
  int64_t v = 0;
  for (int i = 0; i < scale; ++i) {
    v = v * 10 + (static_cast<size_t>(i) < fraction.size() ? fraction[i] - '0' : 0);
  }
  *out = v;
  return nullptr;
}

Reading parseUnixTimestamp(std::string_view text) {
  int sign = 1;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    sign = text[0] == '-' ? -1 : 1;
    text.remove_prefix(1);
  }
  if (text.empty()) return Failure(kNotNumeric);
  const size_t dot = text.find('.');
  if (dot != std::string_view::npos && text.find('.', dot + 1) != std::string_view::npos) {
    return Failure(kNotNumeric);
  }
  const bool has_fraction = dot != std::string_view::npos;
  std::string_view integer = has_fraction ? text.substr(0, dot) : text;
  const std::string_view fraction = has_fraction ? text.substr(dot + 1) : std::string_view();
  if (integer.empty()) integer = "0";

  uint64_t magnitude;
  int64_t value;
  if (const char* why = parseSignedTimestampInteger(sign, integer, &magnitude, &value)) {
    return Failure(why);
  }

  if (magnitude >= 1000000000000000000ULL) {  // nanoseconds
    for (const char c : fraction) {
      if (c != '0') return Failure(kSubNanosecond);
    }
    return Success(civil::FloorDiv(value, kNanosPerSecond),
                   civil::FloorMod(value, kNanosPerSecond));
  }
  const EpochUnit unit = EpochUnitOf(magnitude);
  const int64_t per_second = unit.per_second;
  int64_t frac;
  if (const char* why =
          parseFractionalUnitNanos(has_fraction, fraction, unit.fraction_digits, &frac)) {
    return Failure(why);
  }
  const int64_t nanos_per_unit = kNanosPerSecond / per_second;
  return Success(civil::FloorDiv(value, per_second),
                 civil::FloorMod(value, per_second) * nanos_per_unit + sign * frac);
}

}  // namespace readers
}  // namespace plugin
