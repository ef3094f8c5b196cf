// pkg/timecell/timestamp_test.cc
#include "pkg/timecell/timestamp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "base/error_matchers.h"
#include "pkg/timecell/local_zone.h"
#include "pkg/timecell/readers.h"
#include "pkg/timecell/test_util.h"

namespace plugin {
namespace {

using base::HasErrorText;
using base::IsOk;
using testutil::LocalByLibc;
using testutil::Utc;

// One zone without an offset, one ahead of UTC, and one behind it with daylight saving, so a wrong
// sign or a missed summer offset shows in at least one run. Some tests compare GetParam() with
// these names, so renaming a zone means changing them too.
constexpr const char* kZones[] = {"UTC", "Asia/Shanghai", "America/Los_Angeles"};

// A cell and what it means: a fixed instant, or a wall time of the local zone.
struct Case {
  const char* cell;
  // Written as ParseWall reads it: a fraction needs all nine digits, because they are taken as a
  // plain count of nanoseconds, and ".5" would mean 5 ns.
  const char* when;
  // True when `when` is wall time in the zone under test, so its instant differs between zones;
  // false when it is UTC.
  bool local;
};

// Local rows must name wall times that occur exactly once in each zone, since mktime supplies
// their expected instants. The number rows also pin down the sign: "1700000000123.456" is
// milliseconds, so 123.456 ms become 123456000 ns, while the same number with a minus sign is
// second -1700000001 plus 876544000 ns, because nanos count forward from the second below.
const Case kCases[] = {
    // Zone patterns: the written zone decides.
    {"2024-03-05T10:20:30.123456789+08:00", "2024-03-05 02:20:30.123456789", false},
    {"2024-03-05T10:20:30Z", "2024-03-05 10:20:30", false},
    {"2024-03-05 10:20:30,5+08:00", "2024-03-05 02:20:30.500000000", false},
    {"2024-03-05 10:20:30 UTC", "2024-03-05 10:20:30", false},
    {"2024-03-05 10:20:30 +0800", "2024-03-05 02:20:30", false},
    {"Tue, 05 Mar 2024 10:20:30 GMT", "2024-03-05 10:20:30", false},
    {"05/Mar/2024:10:20:30 +0000", "2024-03-05 10:20:30", false},
    // Local patterns.
    {"2024-03-05 10:20:30", "2024-03-05 10:20:30", true},
    {"2024-03-05", "2024-03-05 00:00:00", true},
    {"2024-03-05 10:20:30,5", "2024-03-05 10:20:30.500000000", true},
    {"2024-03-05T10:20:30", "2024-03-05 10:20:30", true},
    {"2024-07-15T10:20:30", "2024-07-15 10:20:30", true},
    {"2024-065", "2024-03-05 00:00:00", true},
    {"2024年3月5日 10时20分30秒", "2024-03-05 10:20:30", true},
    {"March 05, 2024 10:20:30 PM", "2024-03-05 22:20:30", true},
    {"Mar 5 2024", "2024-03-05 00:00:00", true},
    {"1850-06-01 12:00:00", "1850-06-01 12:00:00", true},
    // Compact digits: local time.
    {"20240305", "2024-03-05 00:00:00", true},
    {"202403051020", "2024-03-05 10:20:00", true},
    {"20240305102030", "2024-03-05 10:20:30", true},
    {"20240305102030123", "2024-03-05 10:20:30.123000000", true},
    {"20240305102030123456", "2024-03-05 10:20:30.123456000", true},
    {"20240305102030123456789", "2024-03-05 10:20:30.123456789", true},
    // Numbers: the unit follows from the magnitude.
    {"1709633430", "2024-03-05 10:10:30", false},
    {"1709633430000", "2024-03-05 10:10:30", false},
    {"1709633430000000", "2024-03-05 10:10:30", false},
    {"1709633430000000000", "2024-03-05 10:10:30", false},
    {"20241399", "1970-08-23 06:36:39", false},  // no such date: seconds
    {"2024", "1970-01-01 00:33:44", false},
    {"-1.5", "1969-12-31 23:59:58.500000000", false},
    {".5", "1970-01-01 00:00:00.500000000", false},
    {".", "1970-01-01 00:00:00", false},
    {"-.", "1970-01-01 00:00:00", false},
    {"5.", "1970-01-01 00:00:05", false},
    {"+1.123456789999", "1970-01-01 00:00:01.123456789", false},
    {"1700000000123.456", "2023-11-14 22:13:20.123456000", false},
    {"-1700000000123.456", "1916-02-18 01:46:39.876544000", false},
    {"1700000000123456.789", "2023-11-14 22:13:20.123456789", false},
    {"1700000000000000000.000", "2023-11-14 22:13:20", false},
    {"-9223372036854775808", "1677-09-21 00:12:43.145224192", false},
    {"9223372036854775807", "2262-04-11 23:47:16.854775807", false},
    {"00000000000000000000000000001", "1970-01-01 00:00:01", false},
    {"999999999999", "33658-09-27 01:46:39", false},
    // Quotes and white space around the text.
    {"\"2024-03-05\"", "2024-03-05 00:00:00", true},
    {"  '2024-03-05'  ", "2024-03-05 00:00:00", true},
    {"\t\"'\"1709633430'\"\n", "2024-03-05 10:10:30", false},
    {"\xe3\x80\x80"
     "2024-03-05\xc2\xa0",
     "2024-03-05 00:00:00", true},  // U+3000, U+00A0
};

// Builds the wanted instant from the C library or a constant, so parseTimestamp is not checked
// against its own reading.
base::Instant Expected(const Case& c, const char* zone) {
  if (!c.local) {
    // timegm cannot express year 33658 in struct tm terms reliably; spell that one out.
    if (std::string(c.when).rfind("33658", 0) == 0) return base::Instant{999999999999, 0};
    return Utc(c.when);
  }
  // LocalByLibc switches TZ for this one call and then restores it. That changes the environment
  // of the whole process, so it must not run while another thread reads the environment.
  return LocalByLibc(zone, c.when);
}

// Gives each test the zone named by its parameter and a fixed clock, so results do not depend on
// the TZ or the date of the machine.
class TimestampTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    auto z = LocalZone::FromName(GetParam());
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a null
    // zone_.
    ASSERT_THAT(z, IsOk());
    zone_ = std::make_unique<LocalZone>(std::move(z).value());
    // The context only borrows the zone; zone_ has to keep it alive until the test ends.
    ctx_.zone = zone_.get();
    // Stamps without a year, such as the rejected "Feb 30 10:20:30", are read in 2024 unless a
    // test sets another clock.
    ctx_.now = Utc("2024-06-01 12:00:00");
  }
  std::unique_ptr<LocalZone> zone_;
  TimestampContext ctx_;
};

TEST_P(TimestampTest, ReadsEveryForm) {
  for (const Case& c : kCases) {
    auto got = parseTimestamp(c.cell, ctx_);
    // Fatal, because *got may be used only on success; a wrong instant below is merely recorded
    // and the loop goes on to the next cell.
    ASSERT_THAT(got, IsOk()) << c.cell;
    EXPECT_EQ(*got, Expected(c, GetParam())) << c.cell;
  }
}

TEST_P(TimestampTest, SyslogStampsTakeTheCurrentLocalYear) {
  struct Syslog {
    const char* cell;
    const char* now;   // UTC
    const char* wall;  // local
  };
  // Each `now` is noon UTC well away from New Year, so all three zones agree on the year. February
  // 29 in 2023 rolls over to March 1 instead of failing, and December 31 read on January 10, 2025
  // stays in 2025 although that lies almost a year ahead.
  const Syslog cases[] = {
      {"Jan  5 10:20:30", "2024-06-01 12:00:00", "2024-01-05 10:20:30"},
      {"Jan 05 10:20:30", "2024-06-01 12:00:00", "2024-01-05 10:20:30"},
      {"Jan 5 10:20:30.25", "2024-06-01 12:00:00", "2024-01-05 10:20:30.250000000"},
      {"Feb 29 10:20:30", "2024-06-01 12:00:00", "2024-02-29 10:20:30"},
      {"Feb 29 10:20:30", "2023-06-01 12:00:00", "2023-03-01 10:20:30"},  // a common year
      {"Dec 31 23:59:59", "2025-01-10 12:00:00", "2025-12-31 23:59:59"},  // never a year back
  };
  for (const Syslog& c : cases) {
    ctx_.now = Utc(c.now);
    auto got = parseTimestamp(c.cell, ctx_);
    ASSERT_THAT(got, IsOk()) << c.cell;
    EXPECT_EQ(*got, LocalByLibc(GetParam(), c.wall)) << c.cell << " at " << c.now;
  }
  // The year is the local one: 2024-12-31 20:00 UTC is already 2025 in Shanghai.
  ctx_.now = Utc("2024-12-31 20:00:00");
  auto got = parseTimestamp("Mar 1 00:00:00", ctx_);
  ASSERT_THAT(got, IsOk());
  const bool east = std::string(GetParam()) == "Asia/Shanghai";
  // At that moment it is 04:00 on January 1 in Shanghai, but noon on December 31 in Los Angeles,
  // so only Shanghai moves on to 2025.
  EXPECT_EQ(*got, LocalByLibc(GetParam(), east ? "2025-03-01 00:00:00" : "2024-03-01 00:00:00"));
}

// An abbreviation carries an offset only where the local zone uses it; elsewhere the text is still
// accepted, with the wall time taken as UTC.
TEST_P(TimestampTest, ZoneAbbreviations) {
  const bool la = std::string(GetParam()) == "America/Los_Angeles";
  const bool sh = std::string(GetParam()) == "Asia/Shanghai";
  struct Abbr {
    const char* cell;
    const char* utc;
  };
  // PST is 8 hours behind UTC, so Los Angeles gives 18:20:30, and CST in Shanghai is 8 hours
  // ahead, giving 02:20:30. "+08" shifts nothing in any of the zones, unlike "+0800" and "+08:00"
  // in kCases. The date lies before the March clock change, so PST is in force.
  const Abbr cases[] = {
      {"2024-03-05 10:20:30 PST", la ? "2024-03-05 18:20:30" : "2024-03-05 10:20:30"},
      {"2024-03-05 10:20:30 CST", sh ? "2024-03-05 02:20:30" : "2024-03-05 10:20:30"},
      {"2024-03-05 10:20:30 +08", "2024-03-05 10:20:30"},
      {"2024-03-05 10:20:30 UTC", "2024-03-05 10:20:30"},
  };
  for (const Abbr& c : cases) {
    auto got = parseTimestamp(c.cell, ctx_);
    ASSERT_THAT(got, IsOk()) << c.cell;
    EXPECT_EQ(*got, Utc(c.utc)) << c.cell;
  }
}

TEST_P(TimestampTest, Failures) {
  // Each of these has nothing left once white space and then quotes are stripped, which must give
  // the "empty" text and not the "unsupported" one.
  for (const char* empty : {"", "   ", "\"\"", "''", "\"'\"'", " \"\" ", "\xe3\x80\x80"}) {
    EXPECT_THAT(parseTimestamp(empty, ctx_), HasErrorText("timestamp column is empty")) << empty;
  }
  // Quotes are removed but white space inside them stays; the error quotes what was read.
  EXPECT_THAT(parseTimestamp(" \" 2024-03-05 \" ", ctx_),
              HasErrorText("unsupported timestamp format \" 2024-03-05 \""));
  // White space is not trimmed a second time after the quotes, so two spaces remain and the cell
  // does not count as empty.
  EXPECT_THAT(parseTimestamp("\"'  '\"", ctx_),
              HasErrorText("unsupported timestamp format \"  \""));
  // The integers sit just past a limit: 9223372036854775808 is one above INT64_MAX, and
  // 18446744073709551616 is 2^64, too big even for the unsigned magnitude. A nanosecond count
  // takes no half, though kCases accepts ".000" after one. 2023 has no day 366, and February 30
  // fails where February 29 would roll over.
  const char* const rejected[] = {
      "+",
      "-",
      "1.2.3",
      "1e9",
      "0x10",
      "9223372036854775808",
      "-9223372036854775809",
      "18446744073709551616",
      "1700000000000000000.5",
      "1700000000000000000.x",
      "12.3x",
      "1 2",
      "abc",
      "2024-02-30",
      "2024-03-05 24:00:00",
      "2024-03-05 10:20:60",
      "Feb 30 10:20:30",
      "2023-366",
      "NaN",
      "--1",
  };
  for (const char* cell : rejected) {
    // Quoting the raw cell gives the right text only because no entry starts or ends with white
    // space or a quote; one that did would be trimmed before it was quoted.
    EXPECT_THAT(parseTimestamp(cell, ctx_),
                HasErrorText("unsupported timestamp format " + readers::quoteText(cell)))
        << cell;
  }
  // Spelled out by hand, so the escaping inside the message is checked without quoteText. The
  // quotes around x are not at an end of the cell, so they survive trimming.
  EXPECT_THAT(parseTimestamp("tab\there \"x\" \\ 日本", ctx_),
              HasErrorText("unsupported timestamp format \"tab\\there \\\"x\\\" \\\\ 日本\""));
}

// A day the clocks skip or repeat: resolved with the offset in force before the change.
TEST(DaylightSavingTest, SkippedAndRepeatedWallTimes) {
  auto la = LocalZone::FromName("America/Los_Angeles");
  ASSERT_THAT(la, IsOk());
  TimestampContext ctx;
  // The context points into the Result, so `la` must outlive both parses.
  ctx.zone = &*la;
  // Clocks jump from 02:00 to 03:00 on this day, so 02:30 does not exist. With the earlier offset
  // of -8 hours it becomes 10:30 UTC. The expected instants here are written out in UTC because
  // LocalByLibc is meant for wall times that occur once.
  auto gap = parseTimestamp("2024-03-10 02:30:00", ctx);
  ASSERT_THAT(gap, IsOk());
  EXPECT_EQ(*gap, Utc("2024-03-10 10:30:00"));  // 03:30 PDT
  // 01:30 happens twice on this day. The offset before the change is -7 hours, which gives 08:30
  // UTC; the second pass would be 09:30 UTC.
  auto repeat = parseTimestamp("2024-11-03 01:30:00", ctx);
  ASSERT_THAT(repeat, IsOk());
  EXPECT_EQ(*repeat, Utc("2024-11-03 08:30:00"));  // 01:30 PDT, the first one
}

// gtest allows only letters, digits and underscores in a parameter name, so "Asia/Shanghai"
// becomes "Asia_Shanghai".
std::string ZoneTestName(const ::testing::TestParamInfo<const char*>& p) {
  std::string n = p.param;
  for (char& ch : n) {
    if (ch == '/') ch = '_';
  }
  return n;
}
INSTANTIATE_TEST_SUITE_P(Zones, TimestampTest, ::testing::ValuesIn(kZones), ZoneTestName);

// Without a context, the process's zone (TZ) and the system clock are used. CTest runs this
// binary under several TZ values.
TEST(ProcessZoneTest, LocalTimeIsTheProcessZone) {
  const char* tz = std::getenv("TZ");
  // `tz` is null when TZ is unset, so FromTzValue has to take null as well as a name.
  const LocalZone same = LocalZone::FromTzValue(tz);
  TimestampContext ctx;
  ctx.zone = &same;
  // kCases holds no syslog stamps, so neither reading consults the clock and the two can be
  // compared exactly.
  for (const Case& c : kCases) {
    auto got = parseTimestamp(c.cell);
    auto want = parseTimestamp(c.cell, ctx);
    ASSERT_THAT(got, IsOk()) << c.cell;
    ASSERT_THAT(want, IsOk()) << c.cell;
    EXPECT_EQ(*got, *want) << c.cell;
  }
  // And the C library agrees on a plain local reading.
  std::tm tm = testutil::ToTm(testutil::ParseWall("2024-03-05 10:20:30"));
  // The loop compares two readings by the same parser, which would agree even if both took the
  // zone wrongly; mktime gives an outside answer.
  auto got = parseTimestamp("2024-03-05 10:20:30");
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->seconds, static_cast<int64_t>(std::mktime(&tm)));
}

TEST(ProcessZoneTest, SyslogYearComesFromTheClock) {
  const time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // Mid-June is far from both ends of the year, so converting the instant back to local time must
  // give the same year, month and day.
  auto got = parseTimestamp("Jun 15 12:00:00");
  ASSERT_THAT(got, IsOk());
  const time_t t = static_cast<time_t>(got->seconds);
  std::tm read{};
  localtime_r(&t, &read);
  EXPECT_EQ(read.tm_year, tm.tm_year);
  // tm_mon counts from 0, so 5 is June.
  EXPECT_EQ(read.tm_mon, 5);
  EXPECT_EQ(read.tm_mday, 15);
}

// Arbitrary bytes never crash a reader or read past the cell; every cell gets one of the two
// texts or an instant.
TEST(RobustnessTest, ArbitraryCells) {
  // A fixed seed repeats the same cells on each run, so a failure can be reproduced with the same
  // standard library; the standard leaves the distribution's algorithm open, so another library
  // may build other cells.
  std::mt19937 rng(7);
  // Mixes whole tokens, which often come close to a real pattern, with bytes that are not valid
  // UTF-8 alone, so that both the pattern search and the decoding for trimming and quoting are
  // exercised.
  const std::string pieces[] = {
      "0",    "1",    "9",        "2024", "-",   "+",   ".",   ",",  ":", "/",  " ",
      "T",    "Z",    "AM",       "PM",   "Mar", "GMT", "UTC", "\"", "'", "\t", "\xe5\xb9\xb4",
      "\xe6", "\xff", "\xc2\xa0", "e",    "x"};
  const LocalZone utc = LocalZone::Utc();
  TimestampContext ctx;
  ctx.zone = &utc;
  // A set clock, even at 0, keeps syslog-like cells from depending on the day of the run.
  ctx.now = base::Instant{0, 0};
  for (int round = 0; round < 20000; ++round) {
    std::string cell;
    // Both bounds are included, so empty cells come up too; the same rule is why the index below
    // stops at the size minus 1.
    const int n = std::uniform_int_distribution<int>(0, 14)(rng);
    for (int k = 0; k < n; ++k) {
      cell += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(rng)];
    }
    // A copy without spare bytes after it, so that reading past the end is caught.
    std::unique_ptr<char[]> exact(new char[cell.size()]);
    // The copy has no terminating zero either, so a reader that relies on one runs off the
    // allocation, which a tool such as AddressSanitizer reports.
    std::memcpy(exact.get(), cell.data(), cell.size());
    auto r = parseTimestamp(std::string_view(exact.get(), cell.size()), ctx);
    if (!r.ok()) {
      const std::string text = r.error().ToString();
      EXPECT_TRUE(text == "timestamp column is empty" ||
                  text.rfind("unsupported timestamp format \"", 0) == 0)
          << text;
    } else {
      // Nanos must be normalised for instants before 1970 as well: -1.5 is second -2 plus
      // 500000000 ns, not second -1 minus half a second.
      EXPECT_GE(r->nanos, 0);
      EXPECT_LT(r->nanos, 1000000000);
    }
  }
}

// The single readers give their own reasons.
TEST(ReadersTest, Reasons) {
  const LocalZone utc = LocalZone::Utc();
  using readers::parseCompactTimestamp;
  using readers::parseUnixTimestamp;
  struct Reason {
    // Filled while the array is built, so `utc` must exist before it; the Reading itself holds no
    // reference to the zone.
    readers::Reading r;
    const char* why;
  };
  // The rows also fix the order of the checks. "2024-03-05" has ten characters, which is no
  // compact length, yet the reason is "not numeric", so digits are tested before length.
  // 9223372036854775808 fits uint64 but not int64 and "overflows", while 2^64 does not fit at all
  // and is "out of range".
  const Reason cases[] = {
      {parseCompactTimestamp("2024030", utc), "unsupported compact timestamp length"},
      {parseCompactTimestamp("2024-03-05", utc), "compact timestamp is not numeric"},
      {parseCompactTimestamp("", utc), "compact timestamp is not numeric"},
      {parseCompactTimestamp("20241399", utc), "compact timestamp is out of range"},
      {parseCompactTimestamp("20240305240000", utc), "compact timestamp is out of range"},
      {parseUnixTimestamp("+"), "timestamp is not numeric"},
      {parseUnixTimestamp("1.2.3"), "timestamp is not numeric"},
      {parseUnixTimestamp("1e9"), "timestamp is not numeric"},
      {parseUnixTimestamp("9223372036854775808"), "timestamp overflows int64"},
      {parseUnixTimestamp("-9223372036854775809"), "timestamp overflows int64"},
      {parseUnixTimestamp("18446744073709551616"), "timestamp integer is out of range"},
      {parseUnixTimestamp("1700000000000000000.5"),
       "nanosecond timestamp does not support sub-nanosecond fractions"},
      {parseUnixTimestamp("1.5x"), "timestamp fractional part is not numeric"},
      {parseUnixTimestamp("1700000000000.x"), "timestamp fractional part is not numeric"},
  };
  for (const Reason& c : cases) {
    // Must be fatal: on success `failure` is null and there is no reason to compare.
    ASSERT_FALSE(c.r.ok()) << c.why;
    EXPECT_STREQ(c.r.failure, c.why);
  }
  layouts::Env env{&utc, true, 0};
  EXPECT_STREQ(readers::parseSyslogTimestamp("2024-03-05", env).failure,
               "unsupported syslog timestamp format");
  // Ten digits are no compact length and fit no pattern, so the text reader has to refuse them for
  // parseTimestamp to reach the number reader.
  EXPECT_STREQ(readers::parseStringTimestamp("1709633430", env).failure,
               "unsupported timestamp format");
}

TEST(ReadersTest, IntegersAndFractions) {
  uint64_t mag = 0;
  int64_t val = 0;
  // A magnitude of 2^63 is allowed with a minus sign only. It does not fit a positive int64, so
  // the value cannot be formed by negating one.
  EXPECT_EQ(readers::parseSignedTimestampInteger(-1, "9223372036854775808", &mag, &val), nullptr);
  EXPECT_EQ(val, INT64_MIN);
  EXPECT_EQ(mag, uint64_t{1} << 63);
  EXPECT_EQ(readers::parseSignedTimestampInteger(+1, "9223372036854775807", &mag, &val), nullptr);
  EXPECT_EQ(val, INT64_MAX);
  EXPECT_EQ(readers::parseSignedTimestampInteger(-1, "42", &mag, &val), nullptr);
  EXPECT_EQ(val, -42);
  EXPECT_EQ(mag, 42u);

  struct Frac {
    bool has;
    const char* digits;
    int scale;
    int64_t want;
  };
  // Extra digits are cut, not rounded, and missing ones are filled with zeros on the right: "5" at
  // scale 9 is 500000000, "123456789" at scale 3 is 123, and "000001" at scale 6 is 1 because
  // leading zeros hold their place.
  const Frac fracs[] = {{false, "", 9, 0},
                        {true, "", 9, 0},
                        {true, "5", 0, 0},
                        {true, "5", 9, 500000000},
                        {true, "123456789", 3, 123},
                        {true, "000001", 6, 1},
                        {true, "1234567890123", 9, 123456789}};
  for (const Frac& f : fracs) {
    // No row wants -1, so a call that reports success without writing its result is noticed, even
    // where 0 is expected.
    int64_t got = -1;
    EXPECT_EQ(readers::parseFractionalUnitNanos(f.has, f.digits, f.scale, &got), nullptr);
    EXPECT_EQ(got, f.want) << f.digits << " scale " << f.scale;
  }
  EXPECT_TRUE(readers::isDigits("0123456789"));
  EXPECT_FALSE(readers::isDigits(""));
  EXPECT_FALSE(readers::isDigits("12a"));
  EXPECT_FALSE(readers::isDigits("\xd9\xa3"));  // ARABIC-INDIC DIGIT THREE
}

TEST(ReadersTest, QuoteText) {
  struct Quote {
    const char* in;
    const char* out;
  };
  const Quote cases[] = {
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {"\x01\x1f\x7f", "\"\\x01\\x1f\\x7f\""},
      {"日本 café", "\"日本 café\""},
      {"\xff\xc3", "\"\\xff\\xc3\""},                      // not UTF-8
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},             // an encoded surrogate
      {"\xc0\xaf", "\"\\xc0\\xaf\""},                      // overlong
      {"\xc2\x85\xc2\xa0", "\"\\u0085\\u00a0\""},          // C1 control, no-break space
      {"\xe2\x80\x8b\xef\xbb\xbf", "\"\\u200b\\ufeff\""},  // format characters
      {"\xe3\x80\x80", "\"\\u3000\""},                     // ideographic space
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},             // private use
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},        // an emoji prints
  };
  for (const Quote& c : cases) EXPECT_EQ(readers::quoteText(c.in), c.out) << c.in;
}

TEST(ReadersTest, TrimCell) {
  struct Trim {
    const char* in;
    const char* out;
  };
  // A lone "\xa0" is kept although U+00A0 is white space, because that character is the two bytes
  // C2 A0 in UTF-8. Spaces inside the quotes stay, since white space is stripped before quotes and
  // not again after them.
  const Trim cases[] = {
      {" \t\n\v\f\r x \r\n", "x"},
      {"\xc2\x85x\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f", "x"},
      {"\xe1\x9a\x80x", "x"},
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // U+200B is no white space
      {"\xa0x", "\xa0x"},                  // a stray byte is no white space
      {"\"'x'\"", "x"},
      {"\" x \"", " x "},
      {"x\"y", "x\"y"},
  };
  for (const Trim& c : cases) EXPECT_EQ(readers::trimCell(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace plugin
