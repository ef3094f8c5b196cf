// pkg/timecell/local_zone.h
//
// LocalZone: a time zone read from the system's zone data (a TZif file, as found under
// /usr/share/zoneinfo) or from a POSIX TZ rule text such as "PST8PDT,M3.2.0,M11.1.0". It answers
// the three questions that reading time cells asks:
//   - OffsetAt: the offset from UTC in force at an instant;
//   - WallToUtc: which instant a wall-clock reading of this zone means;
//   - OffsetForAbbreviation: the offset of a zone abbreviation ("PST", "CST", "+08") that this
//     zone uses, preferring the one in force at the given wall time.
//
// Wall times that a change of offset skips or repeats are resolved with the offset that was in
// force before the change: a skipped reading moves forward by the length of the gap (02:30 on the
// morning clocks spring from 02:00 to 03:00 means 03:30 of the new offset), and a repeated reading
// means its first occurrence (01:30 on the morning clocks fall back from 02:00 to 01:00 means
// 01:30 of the earlier, daylight-saving offset).
//
// Times after the zone's last listed change follow its yearly rule; since the Gregorian calendar
// repeats every 400 years, a table of 800 years of rule changes answers every year exactly.
//
// Thread safety: a LocalZone is immutable after construction; const methods may be called from
// any number of threads. Process() is built once, on first use, in a thread-safe way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace plugin {

class LocalZone {
 public:
  // The process's local zone, read once on first use from the TZ environment variable as the C
  // library reads it (see FromTzValue), or from /etc/localtime when TZ is unset. Later changes
  // of TZ are not seen.
  static const LocalZone& Process();

  // The zone a TZ value names. nullptr (TZ unset): /etc/localtime. "" : UTC. A leading ":" is
  // dropped. An absolute path, or a name under $TZDIR (default /usr/share/zoneinfo), is read as a
  // TZif file; otherwise the text is read as a POSIX rule. Whatever cannot be read is UTC.
  static LocalZone FromTzValue(const char* tz);
  // A zone by its name under the zone directory ("Asia/Shanghai"); fails if it cannot be read.
  static base::Result<LocalZone> FromName(std::string_view name);
  // The contents of a TZif file (versions 1 to 4).
  static base::Result<LocalZone> FromTzif(std::string_view data);
  // A POSIX TZ rule such as "CST-8" or "EST5EDT,M3.2.0,M11.1.0".
  static base::Result<LocalZone> FromRule(std::string_view rule);
  // UTC, with the abbreviation "UTC".
  static LocalZone Utc();

  // Seconds east of UTC in force at `utc` (seconds since 1970, UTC).
  int32_t OffsetAt(int64_t utc) const;
  // The instant (seconds since 1970, UTC) that the wall reading `wall` (seconds since 1970 of the
  // wall clock's date and time, read as if it were UTC) means in this zone.
  int64_t WallToUtc(int64_t wall) const;
  // If this zone uses the abbreviation `abbr`: true, with its offset in `*offset`. Among equal
  // abbreviations, the one in force at `wall` wins; otherwise the first the zone lists.
  bool OffsetForAbbreviation(std::string_view abbr, int64_t wall, int32_t* offset) const;

 private:
  struct Type {
    int32_t offset = 0;
    bool dst = false;
    std::string abbr;
  };
  struct Rule;

  LocalZone() = default;
  int AddType(int32_t offset, bool dst, std::string_view abbr);
  void ExtendWithRule(const Rule& rule, bool everywhere);
  int TypeAt(int64_t utc) const;
  // Maps a time into the repeating window of a yearly rule; *shift is what was added.
  int64_t Normalize(int64_t t, int64_t* shift) const;

  std::vector<Type> types_;
  int initial_type_ = 0;       // in force before the first change
  std::vector<int64_t> at_;    // instants of the changes, ascending
  std::vector<int64_t> wall_;  // the same, as wall readings of the offset in force before each
  std::vector<uint8_t> next_;  // the type in force from each change on
  // The window [cycle_lo_, cycle_lo_ + 400 years) of a yearly rule; later times (and, for a zone
  // that is only a rule, earlier times too) are moved into it by whole 400-year cycles.
  bool cyclic_ = false;
  bool cyclic_both_ways_ = false;
  int64_t cycle_lo_ = 0;
};

}  // namespace plugin
