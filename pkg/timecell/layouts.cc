// pkg/timecell/layouts.cc
#include "pkg/timecell/layouts.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "pkg/timecell/civil.h"

namespace plugin {
namespace layouts {
namespace {

// ---------------------------------------------------------------------------------------------
// The three lists.

constexpr std::array<std::string_view, kZoneCount> zoneLayouts = {
    "{YYYY}-{MM}-{DD}T{hh}:{mm}:{ss}{.f}{Z±hh:mm}",
    "{YYYY}-{MM}-{DD}T{hh}:{mm}:{ss}{Z±hh:mm}",
    "{Www}, {DD} {Mmm} {YYYY} {hh}:{mm}:{ss} {±hhmm}",
    "{Www}, {DD} {Mmm} {YYYY} {hh}:{mm}:{ss} {ZONE}",
    "{Weekday}, {DD}-{Mmm}-{YY} {hh}:{mm}:{ss} {ZONE}",
    "{DD} {Mmm} {YY} {hh}:{mm} {±hhmm}",
    "{DD} {Mmm} {YY} {hh}:{mm} {ZONE}",
    "{Www} {Mmm} {D} {hh}:{mm}:{ss} {ZONE} {YYYY}",
    "{Www} {Mmm} {DD} {hh}:{mm}:{ss} {±hhmm} {YYYY}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}{.f}{Z±hh:mm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}{Z±hh:mm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}{Z±hh:mm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}{.f}{Z±hhmm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}{Z±hhmm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}{Z±hhmm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}{.f} {Z±hh:mm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss} {Z±hh:mm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm} {Z±hh:mm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}{.f}{.f}{Z±hh:mm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}{.f}{Z±hh:mm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}{.f}{Z±hh:mm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}{.f} {±hh:mm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss} {±hh:mm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm} {±hh:mm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}{.f}{±hh:mm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}{±hh:mm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}{±hh:mm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}{.f} {±hhmm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss} {±hhmm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm} {±hhmm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}{.f}{±hhmm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}{±hhmm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}{±hhmm}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}{.f} {ZONE}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss} {ZONE}",
    "{YYYY}/{MM}/{DD} {hh}:{mm}:{ss}{.f} {Z±hh:mm}",
    "{YYYY}/{MM}/{DD} {hh}:{mm}:{ss} {Z±hh:mm}",
    "{YYYY}/{MM}/{DD} {hh}:{mm}:{ss}{.f} {±hh:mm}",
    "{YYYY}/{MM}/{DD} {hh}:{mm}:{ss} {±hh:mm}",
    "{YYYY}/{MM}/{DD} {hh}:{mm}:{ss}{.f} {±hhmm}",
    "{YYYY}/{MM}/{DD} {hh}:{mm}:{ss} {±hhmm}",
    "{YYYY}.{MM}.{DD} {hh}:{mm}:{ss}{.f} {Z±hh:mm}",
    "{YYYY}.{MM}.{DD} {hh}:{mm}:{ss} {Z±hh:mm}",
    "{YYYY}.{MM}.{DD} {hh}:{mm}:{ss}{.f} {±hh:mm}",
    "{YYYY}.{MM}.{DD} {hh}:{mm}:{ss} {±hh:mm}",
    "{YYYY}.{MM}.{DD} {hh}:{mm}:{ss}{.f} {±hhmm}",
    "{YYYY}.{MM}.{DD} {hh}:{mm}:{ss} {±hhmm}",
    "{YYYY}-{MM}-{DD}T{hh}:{mm}:{ss}{.f}{Z±hhmm}",
    "{YYYY}-{MM}-{DD}T{hh}:{mm}:{ss}{Z±hhmm}",
    "{YYYY}{MM}{DD}T{hh}{mm}{ss}{.f}{Z±hhmm}",
    "{YYYY}{MM}{DD}T{hh}{mm}{ss}{Z±hhmm}",
    "{YYYY}{MM}{DD}T{hh}{mm}{ss}{.f}{Z±hh:mm}",
    "{YYYY}{MM}{DD}T{hh}{mm}{ss}{Z±hh:mm}",
    "{DD}/{Mmm}/{YYYY}:{hh}:{mm}:{ss} {±hhmm}",
    "{DD}/{Mmm}/{YYYY}:{hh}:{mm}:{ss} {ZONE}",
    "{DD} {Mmm} {YYYY} {hh}:{mm}:{ss} {±hhmm}",
    "{DD} {Mmm} {YYYY} {hh}:{mm}:{ss} {ZONE}",
    "{Mmm} {DD} {YYYY} {hh}:{mm}:{ss} {±hhmm}",
    "{Mmm} {DD} {YYYY} {hh}:{mm}:{ss} {ZONE}",
};

// Earlier rows win, so moving a row can change how a text is read. A pattern's number is its
// position across the three lists, so an inserted row also shifts the numbers after it. A row
// removed without lowering kLocalCount still compiles and leaves an empty pattern at the end.
constexpr std::array<std::string_view, kLocalCount> localLayouts = {
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}{.f}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}{.f}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}",
    "{YYYY}-{MM}-{DD} {hh}:{mm}",
    "{YYYY}-{MM}-{DD}",
    "{YYYY}-{M}-{D} {hh}:{m}:{s}{.f}",
    "{YYYY}-{M}-{D} {hh}:{m}:{s}",
    "{YYYY}-{M}-{D} {hh}:{m}",
    "{YYYY}-{M}-{D}",
    "{YYYY}-{MM}-{DD}T{hh}:{mm}:{ss}{.f}",
    "{YYYY}-{MM}-{DD}T{hh}:{mm}:{ss}{.f}",
    "{YYYY}-{MM}-{DD}T{hh}:{mm}:{ss}",
    "{YYYY}-{MM}-{DD}T{hh}:{mm}",
    "{YYYY}/{MM}/{DD} {hh}:{mm}:{ss}{.f}",
    "{YYYY}/{MM}/{DD} {hh}:{mm}:{ss}{.f}",
    "{YYYY}/{MM}/{DD} {hh}:{mm}:{ss}",
    "{YYYY}/{MM}/{DD} {hh}:{mm}",
    "{YYYY}/{MM}/{DD}",
    "{YYYY}/{M}/{D} {hh}:{m}:{s}{.f}",
    "{YYYY}/{M}/{D} {hh}:{m}:{s}",
    "{YYYY}/{M}/{D} {hh}:{m}",
    "{YYYY}/{M}/{D}",
    "{YYYY}.{MM}.{DD} {hh}:{mm}:{ss}{.f}",
    "{YYYY}.{MM}.{DD} {hh}:{mm}:{ss}{.f}",
    "{YYYY}.{MM}.{DD} {hh}:{mm}:{ss}",
    "{YYYY}.{MM}.{DD} {hh}:{mm}",
    "{YYYY}.{MM}.{DD}",
    "{YYYY}.{M}.{D} {hh}:{m}:{s}{.f}",
    "{YYYY}.{M}.{D} {hh}:{m}:{s}",
    "{YYYY}.{M}.{D} {hh}:{m}",
    "{YYYY}.{M}.{D}",
    "{YYYY}{MM}{DD}{hh}{mm}{ss}{.f}",
    "{YYYY}{MM}{DD}{hh}{mm}{ss}",
    "{YYYY}{MM}{DD}{hh}{mm}",
    "{YYYY}{MM}{DD} {hh}{mm}{ss}",
    "{YYYY}{MM}{DD}",
    "{YYYY}-{DDD} {hh}:{mm}:{ss}{.f}",
    "{YYYY}-{DDD} {hh}:{mm}:{ss}",
    "{YYYY}-{DDD}",
    "{YYYY}年{MM}月{DD}日 {hh}时{mm}分{ss}秒",
    "{YYYY}年{MM}月{DD}日 {hh}:{mm}:{ss}{.f}",
    "{YYYY}年{MM}月{DD}日 {hh}:{mm}:{ss}",
    "{YYYY}年{MM}月{DD}日 {hh}:{mm}",
    "{YYYY}年{MM}月{DD}日",
    "{YYYY}年{M}月{D}日 {hh}时{m}分{s}秒",
    "{YYYY}年{M}月{D}日 {hh}:{m}:{s}{.f}",
    "{YYYY}年{M}月{D}日 {hh}:{m}:{s}",
    "{YYYY}年{M}月{D}日 {hh}:{m}",
    "{YYYY}年{M}月{D}日",
    "{DD}/{Mmm}/{YYYY}:{hh}:{mm}:{ss}",
    "{DD} {Mmm} {YYYY} {hh}:{mm}:{ss}{.f}",
    "{DD} {Mmm} {YYYY} {hh}:{mm}:{ss}",
    "{DD} {Mmm} {YYYY} {hh}:{mm}",
    "{DD} {Mmm} {YYYY}",
    "{D} {Mmm} {YYYY} {hh}:{m}:{s}",
    "{D} {Mmm} {YYYY} {hh}:{m}",
    "{D} {Mmm} {YYYY}",
    "{Mmm} {DD} {YYYY} {hh}:{mm}:{ss}{.f}",
    "{Mmm} {DD} {YYYY} {hh}:{mm}:{ss}",
    "{Mmm} {DD} {YYYY} {hh}:{mm}",
    "{Mmm} {DD} {YYYY}",
    "{Mmm} {D} {YYYY} {hh}:{m}:{s}",
    "{Mmm} {D} {YYYY} {hh}:{m}",
    "{Mmm} {D} {YYYY}",
    "{Month} {DD}, {YYYY} {hh}:{mm}:{ss}",
    "{Month} {DD}, {YYYY} {h12}:{mm}:{ss} {AMPM}",
    "{Month} {DD}, {YYYY}",
    "{Mmm} {DD}, {YYYY} {hh}:{mm}:{ss}",
    "{Mmm} {DD}, {YYYY} {h12}:{mm}:{ss} {AMPM}",
    "{Mmm} {DD}, {YYYY}",
};

// With no year element here, Scan leaves the year at 0 and does not check the day. Finish checks
// it and then fills in the year. The space element takes a run of spaces, so a padded "Jan  2"
// fits as well.
constexpr std::array<std::string_view, kSyslogCount> syslogLayouts = {
    "{Mmm} {D} {hh}:{mm}:{ss}",
    "{Mmm} {DD} {hh}:{mm}:{ss}",
};

// ---------------------------------------------------------------------------------------------
// Compiled patterns.

enum Op : uint8_t {
  kLit,  // one byte that stands for itself
  kSpace,
  kYear4,
  kYear2,
  // In the month, day, minute and second pairs, the form ending in 2 needs both digits and the
  // plain form also takes one. Scan handles each pair in one case and passes the difference to
  // Num12 as `fixed`.
  kMonth2,
  kMonth,
  kDay2,
  kDay,
  kYday3,
  kHour,
  kHour12,
  kMin2,
  kMin,
  kSec2,
  kSec,
  kFrac,
  kWeekdayAbbr,
  kWeekdayName,
  kMonthAbbr,
  kMonthName,
  kAmPm,
  kZColon,    // Z or +hh:mm
  kZNoColon,  // Z or +hhmm
  kColon,     // +hh:mm
  kNoColon,   // +hhmm
  kZone,
};

struct Token {
  std::string_view text;
  Op op;
};
// Compile takes the first entry whose text starts at the current position. The closing brace keeps
// any entry from being a prefix of another ("{M}" against "{MM}"), so the order here does not
// matter.
constexpr Token kTokens[] = {
    {"{YYYY}", kYear4},      {"{YY}", kYear2},
    {"{MM}", kMonth2},       {"{M}", kMonth},
    {"{DDD}", kYday3},       {"{DD}", kDay2},
    {"{D}", kDay},           {"{hh}", kHour},
    {"{h12}", kHour12},      {"{mm}", kMin2},
    {"{m}", kMin},           {"{ss}", kSec2},
    {"{s}", kSec},           {"{.f}", kFrac},
    {"{Www}", kWeekdayAbbr}, {"{Weekday}", kWeekdayName},
    {"{Mmm}", kMonthAbbr},   {"{Month}", kMonthName},
    {"{AMPM}", kAmPm},       {"{Z±hh:mm}", kZColon},
    {"{Z±hhmm}", kZNoColon}, {"{±hh:mm}", kColon},
    {"{±hhmm}", kNoColon},   {"{ZONE}", kZone},
};

// The list a pattern came from. Finish uses it to decide whether the year must be supplied and how
// a time without a zone is turned into UTC.
enum class Kind : uint8_t { kZone, kLocal, kSyslog };

// Each literal byte takes a slot of its own, so a three-byte character such as 年 takes three. The
// longest Chinese row, with six fields, six such characters and a space, needs 6 + 18 + 1 = 25.
// Keep this at 127 or less, because day_checked_at holds a slot index in an int8_t.
constexpr int kMaxOps = 48;

struct Pattern {
  std::string_view text;
  Kind kind;
  uint8_t n = 0;
  // The element of the day of the month when the year and the month come before it (so that an
  // impossible date fails at once), or -1.
  int8_t day_checked_at = -1;
  // ops and lit run in parallel and only the first n entries count. lit[k] has a meaning only
  // where ops[k] is kLit.
  Op ops[kMaxOps];
  char lit[kMaxOps];
};

// Turns notation into a flat list of steps for Scan. "{YYYY}-{M}" becomes kYear4, kLit with '-',
// kMonth. A table entry that cannot be compiled aborts the process while the catalog is being
// built, not when some cell is read.
Pattern Compile(std::string_view text, Kind kind) {
  Pattern p{};
  p.text = text;
  p.kind = kind;
  size_t i = 0;
  while (i < text.size()) {
    Op op = kLit;
    size_t len = 1;
    if (text[i] == '{') {
      bool found = false;
      for (const Token& t : kTokens) {
        if (text.substr(i, t.text.size()) == t.text) {
          op = t.op;
          len = t.text.size();
          found = true;
          break;
        }
      }
      if (!found) std::abort();  // a typo in the tables above
    } else if (text[i] == ' ') {
      // A run of spaces in the notation becomes one step, which in turn accepts a run of any
      // length in the text.
      op = kSpace;
      while (i + len < text.size() && text[i + len] == ' ') ++len;
    }
    if (p.n == kMaxOps) std::abort();
    p.ops[p.n] = op;
    p.lit[p.n] = op == kLit ? text[i] : '\0';
    ++p.n;
    i += len;
  }
  // Finds the point where the day can be checked early. In "{YYYY}-{MM}-{DD}" both flags are set
  // by step 4, so day_checked_at is 4. In "{DD} {Mmm} {YYYY}" the day comes first, the value stays
  // -1 and the check is left to Finish.
  bool year = false, month = false;
  for (int k = 0; k < p.n; ++k) {
    const Op op = p.ops[k];
    year |= op == kYear4 || op == kYear2;
    month |= op == kMonth2 || op == kMonth || op == kMonthAbbr || op == kMonthName;
    if ((op == kDay2 || op == kDay) && year && month) p.day_checked_at = static_cast<int8_t>(k);
  }
  return p;
}

// ---------------------------------------------------------------------------------------------
// Matching one pattern.

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What Scan has read so far. The defaults stand in for elements a pattern lacks: a date alone
// means midnight, and a missing year stays 0, which counts as a leap year.
struct Fields {
  int year = 0;
  int month = 1;
  int day = 1;
  // Negative means the pattern has no {DDD}. Zero cannot serve as that mark, because the text
  // "000" yields 0 and has to reach the range check in Finish.
  int yday = -1;
  int hour = 0;
  int min = 0;
  int sec = 0;
  int32_t nsec = 0;
  int ampm = 0;  // 1 AM, 2 PM
  enum : uint8_t { kNoZone, kUtc, kOffset, kNamed } zone = kNoZone;
  int32_t offset = 0;
  // A view into the text being matched, so it is valid only as long as that text.
  std::string_view zone_name;
};

// One or two digits (two whenever two follow); with `fixed`, exactly two.
inline bool Num12(std::string_view s, size_t* i, bool fixed, int* out) {
  // Works on a copy of the position, so a failed call leaves *i and *out as they were. There is no
  // backtracking: in "20240102930" read as {YYYY}{MM}{DD}{hh}{mm}, the hour takes "93" and the
  // match fails, rather than retrying with "9" and "30".
  size_t k = *i;
  if (k >= s.size() || !IsDigit(s[k])) return false;
  if (k + 1 >= s.size() || !IsDigit(s[k + 1])) {
    if (fixed) return false;
    *out = s[k] - '0';
    *i = k + 1;
    return true;
  }
  *out = (s[k] - '0') * 10 + (s[k + 1] - '0');
  *i = k + 2;
  return true;
}

// Exactly n digits.
inline bool NumN(std::string_view s, size_t* i, size_t n, int* out) {
  // The length is checked before any byte is read. A further digit after the n is not an error
  // here; it is left for the next element, which is how undelimited forms such as {YYYY}{MM}{DD}
  // are split.
  if (*i + n > s.size()) return false;
  int v = 0;
  for (size_t k = 0; k < n; ++k) {
    const char c = s[*i + k];
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  *i += n;
  return true;
}

// A fraction at s[*i]: "." or "," and one or more digits; the first nine give nanoseconds.
inline bool Fraction(std::string_view s, size_t* i, int32_t* nsec) {
  size_t k = *i;
  // A separator with no digit after it is not a fraction and nothing is consumed. Scan ignores the
  // result, so a missing fraction is fine, while a stray "." makes a later step or the end-of-text
  // check fail.
  if (k + 1 >= s.size() || (s[k] != '.' && s[k] != ',') || !IsDigit(s[k + 1])) return false;
  ++k;
  int32_t v = 0;
  int digits = 0;
  while (k < s.size() && IsDigit(s[k])) {
    // Digits beyond the ninth are consumed but dropped, so the value is cut off, not rounded. Nine
    // digits give at most 999999999, which fits an int32_t.
    if (digits < 9) {
      v = v * 10 + (s[k] - '0');
      ++digits;
    }
    ++k;
  }
  // Scales short fractions up to nanoseconds: ".5" gives v = 5 with one digit, and eight more
  // multiplications make it 500000000.
  for (; digits < 9; ++digits) v *= 10;
  *nsec = v;
  *i = k;
  return true;
}

// Folds ASCII letters only. Other bytes may change into something unrelated, so a caller has to
// check that the result is a letter.
inline char Lower(char c) { return static_cast<char>(c | 0x20); }

// Case-insensitive prefix match of s[*i..] against the names; returns the index or -1.
int Name(std::string_view s, size_t* i, const std::string_view* names, int count) {
  for (int n = 0; n < count; ++n) {
    const std::string_view name = names[n];
    // The subtraction cannot wrap, because Scan never moves its position beyond the end of the
    // text.
    if (s.size() - *i < name.size()) continue;
    bool eq = true;
    for (size_t k = 0; k < name.size(); ++k) {
      const char a = s[*i + k];
      const char b = name[k];
      if (a != b && (Lower(a) != Lower(b) || Lower(a) < 'a' || Lower(a) > 'z')) {
        eq = false;
        break;
      }
    }
    if (eq) {
      *i += name.size();
      return n;
    }
  }
  return -1;
}

constexpr std::string_view kWeekdayAbbrs[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kWeekdayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};
// The order carries meaning: Scan stores the index plus 1 as the month, so "Mar" at index 2
// becomes 3. The same holds for kMonthNames.
constexpr std::string_view kMonthAbbrs[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kMonthNames[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};

// A numeric offset at s[*i]: a sign, two digits of hours, an optional ":" (when `colon`), two
// digits of minutes. Any two digits are taken.
bool NumericOffset(std::string_view s, size_t* i, bool colon, int32_t* out) {
  const size_t k = *i;
  // "+hh:mm" is six bytes and "+hhmm" is five. The single length check that follows covers every
  // index used below it.
  const size_t len = colon ? 6 : 5;
  if (k + len > s.size()) return false;
  const char sign = s[k];
  if (sign != '+' && sign != '-') return false;
  if (colon && s[k + 3] != ':') return false;
  const size_t m = colon ? k + 4 : k + 3;
  if (!IsDigit(s[k + 1]) || !IsDigit(s[k + 2]) || !IsDigit(s[m]) || !IsDigit(s[m + 1]))
    return false;
  const int32_t hours = (s[k + 1] - '0') * 10 + (s[k + 2] - '0');
  const int32_t mins = (s[m] - '0') * 10 + (s[m + 1] - '0');
  // "-05:30" gives (5 * 60 + 30) * 60 = 19800 and is stored as -19800. Even "99:99" comes to only
  // 362340, well inside an int32_t.
  const int32_t off = (hours * 60 + mins) * 60;
  *out = sign == '-' ? -off : off;
  *i = k + len;
  return true;
}

// A sign and a whole number of hours 0..23 (all digits that follow are read); the length used,
// or 0.
size_t SignedHours(std::string_view v) {
  if (v.empty() || (v[0] != '+' && v[0] != '-')) return 0;
  size_t k = 1;
  uint64_t x = 0;
  while (k < v.size() && IsDigit(v[k])) {
    x = x * 10 + static_cast<uint64_t>(v[k] - '0');
    if (x > 1000) x = 1000;  // large enough to fail below, small enough never to overflow
    ++k;
  }
  // A sign with no digits is refused, and so is any value above 23. Leading zeros do not count
  // against the value, so "+005" is accepted as 5 with length 4.
  if (k == 1 || x > 23) return 0;
  return k;
}

inline bool Upper(char c) { return c >= 'A' && c <= 'Z'; }

// The length of the zone abbreviation at the start of v, or 0.
size_t ZoneNameLength(std::string_view v) {
  // These two contain lower-case letters, so the upper-case count further down would stop after
  // one letter and refuse them.
  if (v.substr(0, 4) == "ChST" || v.substr(0, 4) == "MeST") return 4;
  // When the hours do not qualify, only "GMT" itself is taken: "GMT+5" has length 5, but "GMT+99"
  // has length 3. The leftover "+99" then fails the rest of the pattern.
  if (v.substr(0, 3) == "GMT") return 3 + SignedHours(v.substr(3));
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) return SignedHours(v);
  // Counting stops at six, so a run of six or more capitals lands in the default case and is
  // refused instead of being cut to a shorter name.
  size_t upper = 0;
  while (upper < 6 && upper < v.size() && Upper(v[upper])) ++upper;
  switch (upper) {
    case 3:
      return 3;
    case 4:
      // Four letters have to end in T, as "CEST" does, with "WITA" as the one exception. Five
      // letters have to end in T without exception.
      return v[3] == 'T' || v.substr(0, 4) == "WITA" ? 4 : 0;
    case 5:
      return v[4] == 'T' ? 5 : 0;
    default:
      return 0;
  }
}

// Walks the steps once from left to right, with i as the only position and no backtracking. A
// failure returns at once and may leave *f partly filled, so the caller must not reuse it for
// another pattern.
bool Scan(const Pattern& p, std::string_view s, Fields* f) {
  size_t i = 0;
  for (int k = 0; k < p.n; ++k) {
    switch (p.ops[k]) {
      case kLit:
        if (i >= s.size() || s[i] != p.lit[k]) return false;
        ++i;
        break;
      case kSpace:
        if (i >= s.size() || s[i] != ' ') return false;
        while (i < s.size() && s[i] == ' ') ++i;
        break;
      case kYear4:
        if (!NumN(s, &i, 4, &f->year)) return false;
        break;
      case kYear2: {
        int y;
        if (!NumN(s, &i, 2, &y)) return false;
        f->year = y >= 69 ? 1900 + y : 2000 + y;
        break;
      }
      case kMonth2:
      case kMonth:
        // The range check has to come right here, since DaysInMonth indexes a twelve-entry table
        // with month - 1 and may be called at the very next day element.
        if (!Num12(s, &i, p.ops[k] == kMonth2, &f->month) || f->month < 1 || f->month > 12) {
          return false;
        }
        break;
      case kDay2:
      case kDay:
        if (!Num12(s, &i, p.ops[k] == kDay2, &f->day)) return false;
        // Rejects "2024-02-30" before the time is even read. Patterns whose day comes before the
        // month or year, or that have no year, skip this and rely on Finish.
        if (k == p.day_checked_at &&
            (f->day < 1 || f->day > civil::DaysInMonth(f->year, f->month))) {
          return false;
        }
        break;
      case kYday3:
        if (!NumN(s, &i, 3, &f->yday)) return false;
        break;
      case kHour:
        if (!Num12(s, &i, false, &f->hour) || f->hour > 23) return false;
        break;
      case kHour12:
        // The value stays as written, 0 to 12. Finish applies AM or PM, because that element comes
        // later in the text.
        if (!Num12(s, &i, false, &f->hour) || f->hour > 12) return false;
        break;
      case kMin2:
      case kMin:
        if (!Num12(s, &i, p.ops[k] == kMin2, &f->min) || f->min > 59) return false;
        break;
      case kSec2:
      case kSec:
        // A leap second written as 60 is refused.
        if (!Num12(s, &i, p.ops[k] == kSec2, &f->sec) || f->sec > 59) return false;
        // A fraction the pattern does not show is still read.
        if (k + 1 == p.n || p.ops[k + 1] != kFrac) Fraction(s, &i, &f->nsec);
        break;
      case kFrac:
        Fraction(s, &i, &f->nsec);
        break;
      case kWeekdayAbbr:
        if (Name(s, &i, kWeekdayAbbrs, 7) < 0) return false;
        break;
      case kWeekdayName:
        if (Name(s, &i, kWeekdayNames, 7) < 0) return false;
        break;
      case kMonthAbbr:
      case kMonthName: {
        const int m =
            p.ops[k] == kMonthAbbr ? Name(s, &i, kMonthAbbrs, 12) : Name(s, &i, kMonthNames, 12);
        if (m < 0) return false;
        f->month = m + 1;
        break;
      }
      case kAmPm:
        if (i + 2 > s.size()) return false;
        // Only capitals are accepted, unlike month and weekday names, which match in any case.
        if (s[i + 1] != 'M' || (s[i] != 'A' && s[i] != 'P')) return false;
        f->ampm = s[i] == 'A' ? 1 : 2;
        i += 2;
        break;
      case kZColon:
      case kZNoColon:
        if (i < s.size() && s[i] == 'Z') {
          f->zone = Fields::kUtc;
          ++i;
          break;
        }
        if (!NumericOffset(s, &i, p.ops[k] == kZColon, &f->offset)) return false;
        f->zone = Fields::kOffset;
        break;
      case kColon:
      case kNoColon:
        if (!NumericOffset(s, &i, p.ops[k] == kColon, &f->offset)) return false;
        f->zone = Fields::kOffset;
        break;
      case kZone: {
        const std::string_view rest = s.substr(i);
        // Tested before the general names so that "UTC" is settled without asking the local zone.
        // Only three bytes are taken, so "UTC+3" leaves "+3" behind and fails.
        if (rest.size() >= 3 && rest.substr(0, 3) == "UTC") {
          f->zone = Fields::kUtc;
          i += 3;
          break;
        }
        const size_t n = ZoneNameLength(rest);
        if (n == 0) return false;
        f->zone = Fields::kNamed;
        f->zone_name = rest.substr(0, n);
        i += n;
        break;
      }
    }
  }
  // Unused text is a mismatch, trailing spaces included. This is also what separates the all-digit
  // patterns: a 14-digit text cannot pass for a bare {YYYY}{MM}{DD}.
  return i == s.size();
}

// The offset a zone abbreviation stands for at the wall time `wall`.
int32_t NamedOffset(std::string_view name, int64_t wall, const LocalZone& zone) {
  int32_t off;
  // The local zone is asked first, so its own meaning of an abbreviation wins over the rules
  // below.
  if (zone.OffsetForAbbreviation(name, wall, &off)) return off;
  if (name.size() > 3 && name.substr(0, 3) == "GMT") {
    int32_t h = 0;
    // Starts after "GMT" and the sign. ZoneNameLength has already limited the value to 0..23, so
    // "GMT+5" gives 5 and then 18000 seconds.
    for (size_t k = 4; k < name.size(); ++k) h = h * 10 + (name[k] - '0');
    return (name[3] == '-' ? -h : h) * 3600;
  }
  return 0;
}

int LocalYear(const Env& env) {
  const int64_t now = env.has_now ? env.now : SystemNow();
  // The year is taken from local time, which matters around New Year. At 1704063600 (2023-12-31
  // 23:00 UTC) an offset of 3600 moves the clock to 2024-01-01, so the result is 2024. FloorDiv
  // keeps times before 1970 on the right day.
  const int64_t local = now + env.zone->OffsetAt(now);
  return static_cast<int>(civil::CivilFromDays(civil::FloorDiv(local, civil::kSecondsPerDay)).year);
}

// Turns scanned fields into an instant, changing f on the way. The order matters: day of year to
// month and day, then the day check, then the 12-hour clock, then the syslog year. *out is written
// only on success.
bool Finish(const Pattern& p, Fields& f, const Env& env, base::Instant* out) {
  // A syslog stamp has no year: while checking the day it counts as a leap year (the year 0).
  if (f.yday >= 0) {
    const int days = civil::IsLeapYear(f.year) ? 366 : 365;
    if (f.yday < 1 || f.yday > days) return false;
    // Relies on DaysFromCivil accepting a day beyond the month. Day 60 of 2024 is passed as
    // January 60 and comes back as February 29.
    const civil::Date d = civil::CivilFromDays(civil::DaysFromCivil(f.year, 1, f.yday));
    f.month = d.month;
    f.day = d.day;
  }
  if (f.day < 1 || f.day > civil::DaysInMonth(f.year, f.month)) return false;
  // 1 PM to 11 PM become 13 to 23, while 12 PM stays noon. The next line turns 12 AM into 0.
  if (f.ampm == 2 && f.hour >= 1 && f.hour <= 11) f.hour += 12;
  if (f.ampm == 1 && f.hour == 12) f.hour = 0;
  if (p.kind == Kind::kSyslog) f.year = LocalYear(env);  // Feb 29 of a common year is March 1

  const int64_t wall = civil::DaysFromCivil(f.year, f.month, f.day) * civil::kSecondsPerDay +
                       f.hour * 3600 + f.min * 60 + f.sec;
  int64_t utc;
  switch (f.zone) {
    case Fields::kUtc:
      utc = wall;
      break;
    case Fields::kOffset:
      // Offsets are positive east of UTC, so 12:00 at +02:00 is 10:00 UTC.
      utc = wall - f.offset;
      break;
    case Fields::kNamed:
      utc = wall - NamedOffset(f.zone_name, wall, *env.zone);
      break;
    default:
      // Local and syslog patterns carry no zone, so their wall time is converted by the local
      // zone.
      utc = p.kind == Kind::kZone ? wall : env.zone->WallToUtc(wall);
      break;
  }
  *out = base::Instant{utc, f.nsec};
  return true;
}

// Starts each attempt with fresh Fields, so nothing left by a failed pattern leaks into the next
// one.
bool Match(const Pattern& p, std::string_view text, const Env& env, base::Instant* out) {
  Fields f;
  return Scan(p, text, &f) && Finish(p, f, env, out);
}

// ---------------------------------------------------------------------------------------------
// Shapes.
//
// A text's shape keeps every byte but maps ASCII digits to '0' runs, ASCII letters to 'A' runs
// and spaces to ' ' runs, each run collapsed to one byte. Every text that a pattern accepts has
// one of the shapes of the pattern's sample texts, built below from one sample per variant of
// each element, so looking the text's shape up gives a superset of the patterns that can match.

constexpr int kMaxShape = 64;

// Bytes other than ASCII digits and letters map to themselves, so the UTF-8 bytes of 年 or 日 remain
// in the shape and tell those patterns apart.
struct ClassTable {
  char c[256];
  constexpr ClassTable() : c() {
    for (int i = 0; i < 256; ++i) c[i] = static_cast<char>(i);
    for (int i = '0'; i <= '9'; ++i) c[i] = '0';
    for (int i = 'a'; i <= 'z'; ++i) c[i] = 'A';
    for (int i = 'A'; i <= 'Z'; ++i) c[i] = 'A';
  }
};
constexpr ClassTable kClass;

// 1 for the bytes that always start a new element of a shape (all but digits, letters, spaces).
struct LoneTable {
  uint8_t c[256];
  constexpr LoneTable() : c() {
    for (int i = 0; i < 256; ++i) {
      const char k = ClassTable().c[i];
      c[i] = k == '0' || k == 'A' || k == ' ' ? 0 : 1;
    }
  }
};
constexpr LoneTable kLone;

// Writes the shape of s to out (room for kMaxShape + 1 bytes); its length, or -1 if longer than
// kMaxShape. Branch-free but for the length check: every byte is written, and the length only
// grows where a new element starts.
inline int Shape(std::string_view s, char* out) {
  // "2024-01-02 03:04" becomes "0-0-0 0:0", length 9. Only the first n bytes of out are
  // meaningful.
  int n = 0;
  char prev = '\1';
  for (const char ch : s) {
    const unsigned char b = static_cast<unsigned char>(ch);
    const char k = kClass.c[b];
    // Inside a run the byte is written at out[n] but n does not grow, so the next element
    // overwrites it. This write one place past the end is why the buffer needs kMaxShape + 1
    // bytes.
    out[n] = k;
    n += (k != prev) | kLone.c[b];
    prev = k;
    if (n > kMaxShape) return -1;
  }
  return n;
}

// Hashes whole 8-byte words, so a shape costs a few multiplications rather than one per byte.
inline uint64_t Hash(const char* s, int n) {
  uint64_t h = static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ULL;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
    h ^= h >> 29;
  }
  // The last one to seven bytes go into a zeroed word, so the result depends on the shape alone
  // and not on what follows it in the buffer.
  if (i < n) {
    uint64_t w = 0;
    std::memcpy(&w, s + i, static_cast<size_t>(n - i));
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ULL;
  }
  return h ^ (h >> 32);
}

// Sample texts for each element's variants.
std::vector<std::string> Variants(const Pattern& p, int k) {
  // Has to cover every shape Scan can accept for the element. If one is missing, MatchFirst
  // silently misses texts that MatchFirstSlow accepts, so a change to an element in Scan needs a
  // matching change here.
  switch (p.ops[k]) {
    case kLit:
      return {std::string(1, p.lit[k])};
    case kSpace:
      return {" "};
    case kSec2:
    case kSec:
      // When {.f} follows, that element supplies the fraction samples. Otherwise they belong here,
      // because Scan reads an unshown fraction after the seconds.
      if (k + 1 < p.n && p.ops[k + 1] == kFrac) return {"0"};
      return {"0", "0.0", "0,0"};
    case kFrac:
      return {"", ".0", ",0"};
    case kWeekdayAbbr:
    case kWeekdayName:
    case kMonthAbbr:
    case kMonthName:
    case kAmPm:
      return {"A"};
    case kZColon:
      return {"A", "+0:0", "-0:0"};
    case kZNoColon:
      return {"A", "+0", "-0"};
    case kColon:
      return {"+0:0", "-0:0"};
    case kNoColon:
      return {"+0", "-0"};
    case kZone:
      // In order: a plain name, "GMT+5", "GMT-5", and signed numbers such as "+03" and "-03".
      return {"A", "A+0", "A-0", "+0", "-0"};
    default:  // digits
      return {"0"};
  }
}

struct Catalog {
  Pattern patterns[kCount];
  struct Slot {
    std::string shape;
    // One bit per pattern number. Three words hold 192 bits, enough for the 131 patterns; going
    // past 192 means enlarging this array and the limit of 3 in MatchFirst.
    uint64_t bits[3] = {0, 0, 0};
    bool used = false;
  };
  std::vector<Slot> table;
  uint64_t mask = 0;

  Catalog() {
    int i = 0;
    for (auto t : zoneLayouts) patterns[i++] = Compile(t, Kind::kZone);
    for (auto t : localLayouts) patterns[i++] = Compile(t, Kind::kLocal);
    for (auto t : syslogLayouts) patterns[i++] = Compile(t, Kind::kSyslog);
    // The size must be a power of two for the mask to work. The table never grows, and probing for
    // an absent shape stops only at an unused slot, so the number of distinct shapes has to stay
    // below it.
    table.resize(8192);
    mask = table.size() - 1;
    for (int pi = 0; pi < kCount; ++pi) {
      // A pattern written exactly like an earlier one of its list never wins: it fails wherever
      // that one fails. Leaving it out of the index saves a second try.
      bool repeated = false;
      for (int e = 0; e < pi; ++e) {
        repeated |= patterns[e].kind == patterns[pi].kind && patterns[e].text == patterns[pi].text;
      }
      if (repeated) continue;
      // Builds every combination of the variants, one element at a time. "{YYYY}-{MM}-{DD}
      // {hh}:{mm}:{ss} {±hhmm}" has three variants for the seconds and two for the offset, so it
      // ends with 6 samples. Shape runs on the joined text, so digits of adjacent elements merge
      // into one run.
      std::vector<std::string> samples = {""};
      for (int k = 0; k < patterns[pi].n; ++k) {
        std::vector<std::string> next;
        for (const std::string& v : Variants(patterns[pi], k)) {
          for (const std::string& s : samples) next.push_back(s + v);
        }
        samples.swap(next);
      }
      for (const std::string& s : samples) {
        char buf[kMaxShape + 1];
        const int n = Shape(s, buf);
        // A sample too long for a shape could never be looked up. Stopping here lets MatchFirst
        // treat an overlong text as matching nothing.
        if (n < 0) std::abort();
        Slot& slot = Find(buf, n, /*insert=*/true);
        // Pattern 70, for example, sets bit 6 of bits[1]. Patterns sharing a shape share the slot.
        slot.bits[pi / 64] |= uint64_t{1} << (pi % 64);
      }
    }
  }

  Slot& Find(const char* shape, int n, bool insert) {
    for (uint64_t h = Hash(shape, n) & mask;; h = (h + 1) & mask) {
      Slot& s = table[h];
      if (!s.used) {
        if (!insert) return s;
        s.used = true;
        s.shape.assign(shape, static_cast<size_t>(n));
        return s;
      }
      if (s.shape.size() == static_cast<size_t>(n) && std::memcmp(s.shape.data(), shape, n) == 0) {
        return s;
      }
    }
  }
  // Probes in the same sequence as Find. Slots are never freed, so the first unused one proves
  // that the shape is absent.
  const Slot* Lookup(const char* shape, int n) const {
    for (uint64_t h = Hash(shape, n) & mask;; h = (h + 1) & mask) {
      const Slot& s = table[h];
      if (!s.used) return nullptr;
      if (s.shape.size() == static_cast<size_t>(n) && std::memcmp(s.shape.data(), shape, n) == 0) {
        return &s;
      }
    }
  }
};

const Catalog& TheCatalog() {
  // Built on the first call; C++ makes that initialization happen once even with several threads.
  // The object is never deleted, so it stays usable while the program shuts down.
  static const Catalog* const catalog = new Catalog();
  return *catalog;
}

}  // namespace

// The index is not checked, so i must lie in 0..kCount-1. The view refers to a string literal and
// never expires.
std::string_view PatternText(int i) { return TheCatalog().patterns[i].text; }

bool MatchOne(int i, std::string_view text, const Env& env, base::Instant* out) {
  return Match(TheCatalog().patterns[i], text, env, out);
}

int MatchFirst(int first, int last, std::string_view text, const Env& env, base::Instant* out) {
  const Catalog& c = TheCatalog();
  char shape[kMaxShape + 1];
  const int n = Shape(text, shape);
  if (n < 0) return -1;
  const Catalog::Slot* slot = c.Lookup(shape, n);
  if (slot == nullptr) return -1;
  // Starts at the word that holds `first`, which may also hold lower numbers. For first = 59 that
  // is word 0, where bits 0 to 58 are zone patterns and are skipped below.
  for (int w = first / 64; w < 3 && w * 64 < last; ++w) {
    uint64_t bits = slot->bits[w];
    while (bits != 0) {
      // The lowest set bit is the earliest pattern, so candidates come out in list order. The next
      // line clears that bit.
      const int i = w * 64 + __builtin_ctzll(bits);
      bits &= bits - 1;
      if (i < first) continue;
      // The remaining bits, here and in later words, are all higher numbers, so the search is
      // over.
      if (i >= last) return -1;
      if (Match(c.patterns[i], text, env, out)) return i;
    }
  }
  return -1;
}

int MatchFirstSlow(int first, int last, std::string_view text, const Env& env, base::Instant* out) {
  const Catalog& c = TheCatalog();
  // Uses neither shapes nor the index, which makes it an independent check on Variants and the
  // catalog.
  for (int i = first; i < last; ++i) {
    if (Match(c.patterns[i], text, env, out)) return i;
  }
  return -1;
}

int64_t SystemNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Whole seconds only; the nanoseconds are dropped.
  return static_cast<int64_t>(ts.tv_sec);
}

}  // namespace layouts
}  // namespace plugin
