/*
 * Text helpers that work directly on UTF-8 bytes, with no locale and no shared state: strict
 * integer reading, trimming, case mapping for comparisons, and Go-style text for instants and
 * durations. Trimming at both ends rests on SpaceAtFront, which recognises one white-space
 * character at a time. The date text goes through CivilFromDays, and durations are built from the
 * back, with PrependFraction supplying the decimals.
 */
#include "pkg/plugin/text.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace plugin {
namespace {

// The range from '\t' to '\r' takes in tab, line feed, vertical tab, form feed and carriage
// return.
bool IsAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white-space character at the front of `s`, or 0.
size_t SpaceAtFront(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (IsAsciiSpace(b(0))) return 1;
  // U+0085 and U+00A0, the two white-space characters that take two bytes.
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  // Decoded as a three-byte character; the value is used only once the next line has confirmed the
  // lead and continuation bytes. U+3000 is E3 80 80: 3 << 12, with zeros below.
  unsigned cp = ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
  if ((b(0) & 0xF0) != 0xE0 || (b(1) & 0xC0) != 0x80 || (b(2) & 0xC0) != 0x80) return 0;
  if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
      cp == 0x202F || cp == 0x205F || cp == 0x3000) {
    return 3;
  }
  return 0;
}

// Length of the white-space character at the back of `s`, or 0.
size_t SpaceAtBack(std::string_view s) {
  if (s.empty()) return 0;
  if (IsAsciiSpace(static_cast<unsigned char>(s.back()))) return 1;
  // The length must match the whole tail. In "\tx" the two-byte tail starts with a tab, but
  // SpaceAtFront answers 1, not 2, so nothing is cut behind the "x".
  if (s.size() >= 2 && SpaceAtFront(s.substr(s.size() - 2)) == 2) return 2;
  if (s.size() >= 3 && SpaceAtFront(s.substr(s.size() - 3)) == 3) return 3;
  return 0;
}

// Maps ASCII upper-case letters down and the listed two-byte or three-byte characters to the
// given ASCII letters; copies everything else.
std::string MapForMatch(std::string_view s, bool fold) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // substr stops at the end of the text, so a character cut short there matches nothing and its
    // bytes are copied.
    std::string_view rest = s.substr(i);
    if (rest.substr(0, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
      out.push_back('k');
      // The loop's own step covers the remaining byte of the character.
      i += 2;
    } else if (!fold && rest.substr(0, 2) == "\xC4\xB0") {  // LATIN CAPITAL I WITH DOT ABOVE
      out.push_back('i');
      i += 1;
    } else if (fold && rest.substr(0, 2) == "\xC5\xBF") {  // LATIN SMALL LONG S
      out.push_back('s');
      i += 1;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Moves the origin to 1 March of year 0. With years starting in March the leap day falls last,
  // and each era of 400 years has 146097 days. Day 19675 gives era 5, day 8658 of it, year 23, day
  // 258 of that year, month index 8: 2023-11-14.
  z += 719468;
  // Division truncates toward zero, so negative values are shifted first to round down: -1 belongs
  // to era -1, not 0.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began the March before, so they belong to the next
  // calendar year.
  if (m <= 2) ++y;
}

// Writes the low `prec` digits of v as a fraction without trailing zeros (Go's fmtFrac), in
// front of `tail`; returns v without those digits.
uint64_t PrependFraction(std::string& tail, uint64_t v, int prec) {
  // Digits are taken from the right, and zeros are dropped until the first other digit. With v =
  // 1500000, prec = 6 and tail "ms", the tail becomes ".5ms" and 1 is returned.
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) tail.insert(0, "." + digits);
  return v;
}

}  // namespace

bool ParseInt64(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A lone sign ends here. `out` is written only on success, so a caller's value survives a
  // failure.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  uint64_t magnitude = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  if (neg) {
    // The negative side reaches one further than the positive. That last magnitude has no positive
    // int64_t, so INT64_MIN is given directly and not by negation.
    if (magnitude > kMaxPositive + 1) return false;
    out = magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > kMaxPositive) return false;
    out = static_cast<int64_t>(magnitude);
  }
  return true;
}

// The result is a view into the caller's text, so that text must outlive it. Blank text is used up
// by the first loop and comes back empty.
std::string_view TrimSpace(std::string_view s) {
  while (size_t n = SpaceAtFront(s)) s.remove_prefix(n);
  while (size_t n = SpaceAtBack(s)) s.remove_suffix(n);
  return s;
}

bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

std::string LowerForMatch(std::string_view s) { return MapForMatch(s, false); }
std::string FoldForMatch(std::string_view s) { return MapForMatch(s, true); }

std::string FormatRFC3339(base::Instant t) {
  int64_t days = t.seconds / 86400;
  int64_t secs = t.seconds % 86400;
  // The remainder takes the sign of the seconds, so times before 1970 borrow a day: -1 becomes day
  // -1 and second 86399, that is 1969-12-31T23:59:59Z.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%s%04lld-%02u-%02uT%02d:%02d:%02d", year < 0 ? "-" : "",
                        static_cast<long long>(year < 0 ? -year : year), month, day,
                        static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                        static_cast<int>(secs % 60));
  std::string out(buf, static_cast<size_t>(n));
  // Trailing zeros go: 1000000 ns is ".001000000" and then ".001". As the value is not 0, the loop
  // stops at a digit before it reaches the point.
  if (t.nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", static_cast<int>(t.nanos));
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  out += 'Z';
  return out;
}

std::string FormatDuration(int64_t nanos) {
  bool neg = nanos < 0;
  uint64_t u = static_cast<uint64_t>(nanos);
  // Negated as unsigned, so that INT64_MIN, which has no positive counterpart, gives 2^63 without
  // overflow.
  if (neg) u = 0 - u;
  std::string out;
  if (u < 1000000000ULL) {
    // Handled apart, as the branch below would write "0ns".
    if (u == 0) return "0s";
    int prec;
    if (u < 1000ULL) {
      prec = 0;
      out = "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      out = "\xC2\xB5s";  // µs
    } else {
      prec = 6;
      out = "ms";
    }
    u = PrependFraction(out, u, prec);
    out.insert(0, std::to_string(u));
  } else {
    // Once a larger unit is present, the smaller ones are written even when 0. For 5400 seconds
    // the text grows from "0s" to "30m0s" to "1h30m0s".
    out = "s";
    u = PrependFraction(out, u, 9);
    out.insert(0, std::to_string(u % 60));
    u /= 60;
    if (u > 0) {
      out.insert(0, std::to_string(u % 60) + "m");
      u /= 60;
      // Hours are the largest unit and do not wrap: 25 hours give "25h0m0s".
      if (u > 0) out.insert(0, std::to_string(u) + "h");
    }
  }
  if (neg) out.insert(0, "-");
  return out;
}

}  // namespace plugin
