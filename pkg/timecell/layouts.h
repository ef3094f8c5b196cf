// pkg/timecell/layouts.h
//
// The date and time patterns that time cells are read by, in three ordered lists: the patterns
// that carry their own zone (zoneLayouts, 59), those read as local time (localLayouts, 70), and
// the two syslog stamps without a year. Pattern notation:
//
//   {YYYY} four-digit year          {YY} two-digit year (69..99 = 19xx, 00..68 = 20xx)
//   {MM} month 01..12               {M} month, one or two digits
//   {DD} day, two digits            {D} day, one or two digits      {DDD} day of the year
//   {hh} hour 0..23 (1-2 digits)    {h12} hour 0..12 (1-2 digits)   {AMPM} "AM" or "PM"
//   {mm}/{ss} two digits 00..59     {m}/{s} one or two digits
//   {.f} optional fraction: "." or "," and one or more digits
//   {Www}/{Weekday} weekday abbreviation/name, {Mmm}/{Month} month abbreviation/name (any case)
//   {Z±hh:mm} {Z±hhmm} "Z" or a numeric offset; {±hh:mm} {±hhmm} a numeric offset
//   {ZONE} a zone abbreviation: "UTC", "GMT[+-h]", "+hh", or three to five upper-case letters
//
// Any other text stands for itself; a space stands for one or more spaces. A one-or-two-digit
// element takes two digits whenever two follow. Rules for every pattern: the whole text must be
// used; the day must exist in its month and year; seconds followed by "." or "," and a digit take
// those digits as a fraction (first nine count) even where the pattern shows none; weekdays are
// not compared with the date; numeric offsets have no range limit; an abbreviation that the local
// zone uses takes its offset (the one in force at that date preferred), "GMT+h" takes h hours and
// any other abbreviation reads as UTC.
//
// Trying the lists is fast whatever the pattern's place: the cell's shape (its runs of digits,
// letters and spaces, and its other characters) selects, through a table built once, the few
// patterns that could match it, which are then tried in list order.
//
// Thread safety: pure functions over immutable tables; callable from any number of threads.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/instant.h"
#include "pkg/timecell/local_zone.h"

namespace plugin {
namespace layouts {

constexpr int kZoneCount = 59;
constexpr int kLocalCount = 70;
constexpr int kSyslogCount = 2;
constexpr int kCount = kZoneCount + kLocalCount + kSyslogCount;
// Patterns are numbered 0..kCount-1 across the three lists, in order.
constexpr int kFirstZone = 0;
constexpr int kFirstLocal = kZoneCount;
constexpr int kFirstSyslog = kZoneCount + kLocalCount;

// What the reading of a text needs besides the text.
struct Env {
  const LocalZone* zone;  // the local zone; never null
  // Seconds since 1970 (UTC) of "now", for the year of syslog stamps; read from the system clock
  // when `has_now` is false (and only when a syslog stamp matches).
  bool has_now = false;
  int64_t now = 0;
};

// The notation text of pattern `i`.
std::string_view PatternText(int i);

// Reads `text` by pattern `i` alone. True on a match, with the instant in *out.
bool MatchOne(int i, std::string_view text, const Env& env, base::Instant* out);

// Tries patterns first..last-1 in order and returns the number of the first that matches (its
// instant in *out), or -1. Only the patterns whose shape fits the text are tried.
int MatchFirst(int first, int last, std::string_view text, const Env& env, base::Instant* out);

// The same answer as MatchFirst, found by trying every pattern in order (for tests).
int MatchFirstSlow(int first, int last, std::string_view text, const Env& env, base::Instant* out);

// Seconds since 1970 of the current time (system clock).
int64_t SystemNow();

}  // namespace layouts
}  // namespace plugin
