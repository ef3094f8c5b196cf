// pkg/timecell/local_zone_test.cc
#include "pkg/timecell/local_zone.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "base/error_matchers.h"
#include "pkg/timecell/test_util.h"

namespace plugin {
namespace {

using testutil::ScopedTz;
using testutil::Utc;

// Hands back UTC after a failed load because a fatal gtest assertion cannot be used in a function
// that returns a value. The test is already marked failed by then, and the comparisons that follow
// run against UTC, so read the load error first.
LocalZone Named(const char* name) {
  auto z = LocalZone::FromName(name);
  EXPECT_THAT(z, base::IsOk()) << name;
  return z.ok() ? std::move(z).value() : LocalZone::Utc();
}

// The offsets agree with the C library's reading of the same zone data, across the listed
// changes, the yearly rule after them, and far into the future (where the rule repeats).
TEST(LocalZoneTest, OffsetsAgreeWithTheCLibrary) {
  // Beyond whole-hour zones, the list has offsets with a fraction of an hour (Asia/Kolkata at
  // +5:30, Pacific/Chatham at +12:45) and clock changes that are not one hour (Australia/Lord_Howe
  // moves by 30 minutes).
  const char* zones[] = {"UTC",
                         "Asia/Shanghai",
                         "America/Los_Angeles",
                         "Europe/London",
                         "Australia/Sydney",
                         "America/Sao_Paulo",
                         "Asia/Kolkata",
                         "Pacific/Chatham",
                         "Africa/Casablanca",
                         "Europe/Dublin",
                         "America/Santiago",
                         "Australia/Lord_Howe",
                         "Antarctica/Troll"};
  struct Span {
    int from_year, to_year;
    int64_t step;
  };
  // Each step is a round number of days or hours plus an odd remainder, so samples drift through
  // the time of day instead of probing the same hour; 3600 * 29 + 17, for instance, moves on 5
  // hours and 17 seconds a day later each time. The last two spans lie beyond the changes a zone
  // file lists, so they exercise the yearly rule.
  const Span spans[] = {{1880, 1960, 86400 * 7 + 3607},
                        {1960, 2060, 3600 * 29 + 17},
                        {2300, 2310, 86400 + 61},
                        {9990, 10000, 86400 * 3 + 1}};
  for (const char* name : zones) {
    const LocalZone zone = Named(name);
    // localtime_r answers for the process's time zone, so TZ has to name this zone for as long as
    // the spans are compared.
    ScopedTz tz(name);
    // Counted per zone across all spans: after five mismatches the rest of this zone is skipped,
    // which keeps the log short, while the next zone starts again from zero.
    int mismatches = 0;
    for (const Span& span : spans) {
      const int64_t from = Utc(std::to_string(span.from_year) + "-01-01 00:00:00").seconds;
      const int64_t to = Utc(std::to_string(span.to_year) + "-01-01 00:00:00").seconds;
      for (int64_t t = from; t < to && mismatches < 5; t += span.step) {
        const time_t tt = static_cast<time_t>(t);
        std::tm tm{};
        localtime_r(&tt, &tm);
        if (zone.OffsetAt(t) != tm.tm_gmtoff) {
          ++mismatches;
          ADD_FAILURE() << name << " at " << t << ": " << zone.OffsetAt(t) << " vs libc "
                        << tm.tm_gmtoff;
        }
      }
    }
  }
}

// Every wall reading that exists once maps back to its instant.
TEST(LocalZoneTest, WallToUtcInvertsOffsetAt) {
  for (const char* name : {"America/Los_Angeles", "Australia/Sydney", "Europe/London"}) {
    const LocalZone zone = Named(name);
    const int64_t from = Utc("2023-01-01 00:00:00").seconds;
    const int64_t to = Utc("2026-01-01 00:00:00").seconds;
    // Half-hour steps from midnight UTC land on both sides of each change and inside the repeated
    // hour, so readings such as 01:00 and 01:30 come up twice. Since every wall value is built
    // from a real instant, skipped readings never occur here.
    for (int64_t t = from; t < to; t += 1800) {
      const int64_t wall = t + zone.OffsetAt(t);
      const int64_t back = zone.WallToUtc(wall);
      // A repeated reading means its first occurrence, which is the only failure allowed here.
      if (back != t) {
        // Los Angeles at 2024-11-03 09:30 UTC reads 01:30 PST, but WallToUtc returns 08:30 UTC,
        // which is 01:30 PDT. The result must therefore be earlier and still show the same wall
        // reading.
        EXPECT_LT(back, t) << name << " " << t;
        EXPECT_EQ(back + zone.OffsetAt(back), wall) << name << " " << t;
      }
    }
  }
}

// Skipped readings move forward by the gap; repeated readings mean the first occurrence.
TEST(LocalZoneTest, GapsAndRepeatsUseTheOffsetBeforeTheChange) {
  struct Case {
    const char* zone;
    const char* wall;
    const char* utc;
  };
  // The skipped 02:30 is resolved with PST: 02:30 + 8 h = 10:30 UTC. That is later than the result
  // for 03:00 PDT, 10:00 UTC, so WallToUtc does not keep order across a gap. The 2424 row can
  // reuse the 2024 date because 400 years are 146097 days, exactly 20871 weeks.
  const Case cases[] = {
      // Los Angeles, 2024-03-10: 02:00 PST -> 03:00 PDT.
      {"America/Los_Angeles", "2024-03-10 01:59:59", "2024-03-10 09:59:59"},
      {"America/Los_Angeles", "2024-03-10 02:30:00", "2024-03-10 10:30:00"},  // = 03:30 PDT
      {"America/Los_Angeles", "2024-03-10 03:00:00", "2024-03-10 10:00:00"},
      // Los Angeles, 2024-11-03: 02:00 PDT -> 01:00 PST.
      {"America/Los_Angeles", "2024-11-03 00:59:59", "2024-11-03 07:59:59"},
      {"America/Los_Angeles", "2024-11-03 01:30:00", "2024-11-03 08:30:00"},  // PDT, the first
      {"America/Los_Angeles", "2024-11-03 02:00:00", "2024-11-03 10:00:00"},
      // Sydney, 2024-04-07: 03:00 AEDT -> 02:00 AEST; 2024-10-06: 02:00 AEST -> 03:00 AEDT.
      {"Australia/Sydney", "2024-04-07 02:30:00", "2024-04-06 15:30:00"},
      {"Australia/Sydney", "2024-10-06 02:30:00", "2024-10-05 16:30:00"},
      // The same rule far in the future.
      {"America/Los_Angeles", "2424-03-10 02:30:00", "2424-03-10 10:30:00"},
  };
  for (const Case& c : cases) {
    const LocalZone zone = Named(c.zone);
    EXPECT_EQ(zone.WallToUtc(Utc(c.wall).seconds), Utc(c.utc).seconds) << c.zone << " " << c.wall;
  }
}

TEST(LocalZoneTest, RulesAgreeWithZoneFiles) {
  struct Case {
    const char* rule;
    const char* file;
  };
  // POSIX counts offsets west of UTC as positive, the reverse of OffsetAt, so "CST-8" means +8
  // hours. In M10.5.0 the week 5 stands for the last Sunday of the month, and a change without
  // "/time" happens at 02:00 wall time.
  const Case cases[] = {
      {"PST8PDT,M3.2.0,M11.1.0", "America/Los_Angeles"},
      {"PST8PDT", "America/Los_Angeles"},  // no dates: the United States rule
      {"CST-8", "Asia/Shanghai"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", "Australia/Sydney"},
      {"GMT0BST,M3.5.0/1,M10.5.0", "Europe/London"},
      {"<+0545>-5:45", "Asia/Kathmandu"},
  };
  for (const Case& c : cases) {
    auto rule = LocalZone::FromRule(c.rule);
    ASSERT_THAT(rule, base::IsOk()) << c.rule;
    const LocalZone file = Named(c.file);
    // A rule applies the same dates to every year while a file records history, so the range must
    // stay where the two coincide: the current United States dates began in 2007 and Sydney's in
    // 2008.
    for (int64_t t = Utc("2010-01-01 00:00:00").seconds; t < Utc("2030-01-01 00:00:00").seconds;
         t += 3 * 3600 + 7) {
      ASSERT_EQ(rule->OffsetAt(t), file.OffsetAt(t)) << c.rule << " at " << t;
    }
    // A rule holds in every later year, as the C library reads it too.
    ScopedTz tz(c.rule);
    for (const char* when : {"2500-07-01 00:00:00", "2500-12-01 00:00:00", "9999-07-01 00:00:00",
                             "9999-12-01 00:00:00"}) {
      const time_t tt = static_cast<time_t>(Utc(when).seconds);
      std::tm tm{};
      localtime_r(&tt, &tm);
      EXPECT_EQ(rule->OffsetAt(tt), tm.tm_gmtoff) << c.rule << " at " << when;
    }
  }
  // Julian days: J60 is March 1 in every year; 59 is February 29 in leap years.
  auto j = LocalZone::FromRule("XST0XDT,J60/0,J300/0");
  ASSERT_THAT(j, base::IsOk());
  // J days never count February 29, so the leap day still has standard time up to its last second.
  // XDT gives no offset of its own and defaults to one hour ahead, hence 3600 afterwards.
  EXPECT_EQ(j->OffsetAt(Utc("2024-02-29 23:59:59").seconds), 0);
  EXPECT_EQ(j->OffsetAt(Utc("2024-03-01 00:00:00").seconds), 3600);
  auto d = LocalZone::FromRule("XST0XDT,59/0,299/0");
  ASSERT_THAT(d, base::IsOk());
  // Without the J, days count from 0 and include February 29. January and February's 28 days make
  // 59, so day 59 is February 29 in 2024 but March 1 in 2023.
  EXPECT_EQ(d->OffsetAt(Utc("2024-02-29 00:00:00").seconds), 3600);
  EXPECT_EQ(d->OffsetAt(Utc("2023-02-28 23:59:59").seconds), 0);
  EXPECT_EQ(d->OffsetAt(Utc("2023-03-01 00:00:00").seconds), 3600);
}

// A file read as version 1 (32-bit times, no rule) gives the same offsets where it has data.
TEST(LocalZoneTest, VersionOneData) {
  std::string data;
  {
    FILE* f = std::fopen("/usr/share/zoneinfo/America/Los_Angeles", "rb");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    std::fclose(f);
  }
  auto v2 = LocalZone::FromTzif(data);
  // Byte 4, after the "TZif" magic, holds the version; a zero there marks version 1, leaving only
  // the first, 32-bit block to be read. The buffer is changed in place, so v2 has to be parsed
  // before this.
  data[4] = '\0';
  auto v1 = LocalZone::FromTzif(data);
  ASSERT_THAT(v1, base::IsOk());
  ASSERT_THAT(v2, base::IsOk());
  // Both ends fit in signed 32-bit seconds, which run from 1901 to January 2038. The installed
  // file must list its changes in the 32-bit block for the two readings to agree.
  for (int64_t t = Utc("1950-01-01 00:00:00").seconds; t < Utc("2030-01-01 00:00:00").seconds;
       t += 86400 * 5 + 3599) {
    ASSERT_EQ(v1->OffsetAt(t), v2->OffsetAt(t)) << t;
  }
}

TEST(LocalZoneTest, BadRulesAndFilesFail) {
  // The cases cover an empty text, names under three letters, a missing offset, an incomplete
  // date, month 13 and text left over after a complete rule.
  for (const char* bad : {"", "X", "AB1", "EST", "EST5EDT,M3.2", "EST5EDT,M13.1.0,M11.1.0",
                          "EST5EDT,M3.2.0,M11.1.0junk", "<+05>"}) {
    EXPECT_THAT(LocalZone::FromRule(bad), base::HasErrorText("invalid time zone rule")) << bad;
  }
  // The 60 bytes of 'x' are longer than the 44-byte TZif header, so they must be rejected for
  // their content and not merely for their length.
  for (const std::string& bad : {std::string(""), std::string("TZif2"), std::string(60, 'x')}) {
    EXPECT_THAT(LocalZone::FromTzif(bad), base::HasErrorText("invalid time zone file"));
  }
}

TEST(LocalZoneTest, TzValuesAreReadLikeTheCLibrary) {
  const int64_t summer = Utc("2024-07-01 12:00:00").seconds;
  struct Case {
    const char* tz;
    int32_t offset;
  };
  // FromTzValue has no way to report an error, so the unknown name shows up as offset 0, just like
  // the empty value. The instant is in July, so the EST5EDT rule gives -5 + 1 = -4 hours.
  const Case cases[] = {
      {"", 0},
      {"Asia/Shanghai", 8 * 3600},
      {":Asia/Shanghai", 8 * 3600},
      {"/usr/share/zoneinfo/America/Los_Angeles", -7 * 3600},
      {"EST5EDT,M3.2.0,M11.1.0", -4 * 3600},
      {"<+0330>-3:30", 3 * 3600 + 1800},
      {"No/Such_Zone", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalZone::FromTzValue(c.tz).OffsetAt(summer), c.offset) << c.tz;
  }
}

TEST(LocalZoneTest, AbbreviationsPreferTheOneInForce) {
  const LocalZone la = Named("America/Los_Angeles");
  const LocalZone sydney = Named("Australia/Sydney");
  struct Case {
    const LocalZone* zone;
    const char* abbr;
    const char* wall;
    bool known;
    int32_t offset;
  };
  const Case cases[] = {
      {&la, "PST", "2024-03-05 10:20:30", true, -8 * 3600},
      {&la, "PDT", "2024-07-05 10:20:30", true, -7 * 3600},
      {&la, "PDT", "2024-03-05 10:20:30", true, -7 * 3600},  // not in force: still its offset
      {&la, "PST", "2024-07-05 10:20:30", true, -8 * 3600},
      {&la, "CST", "2024-03-05 10:20:30", false, 0},
      {&sydney, "AEST", "2024-07-05 10:20:30", true, 10 * 3600},
      {&sydney, "AEDT", "2024-01-05 10:20:30", true, 11 * 3600},
  };
  for (const Case& c : cases) {
    // The starting value matches no expected offset, so a call that returns true without writing
    // the offset fails the check below.
    int32_t off = 12345;
    EXPECT_EQ(c.zone->OffsetForAbbreviation(c.abbr, Utc(c.wall).seconds, &off), c.known) << c.abbr;
    if (c.known) {
      EXPECT_EQ(off, c.offset) << c.abbr << " " << c.wall;
    }
  }
}

}  // namespace
}  // namespace plugin
