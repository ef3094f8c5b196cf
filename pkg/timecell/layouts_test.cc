// pkg/timecell/layouts_test.cc
#include "pkg/timecell/layouts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pkg/timecell/readers.h"
#include "pkg/timecell/test_util.h"
#include "pkg/timecell/timestamp.h"

namespace plugin {
namespace {

using layouts::Env;
using testutil::Utc;

// Checks how date and time texts become instants, both through the ordered pattern lists and
// through the quicker readers that run ahead of them. The first tests feed tables of texts to
// MatchOne and MatchFirst and compare the instant, the winning pattern or the refusal. The last
// four take the exhaustive MatchFirstSlow or parseTimestamp as the reference and require the
// shortcuts to agree with it. Apart from the abbreviation test, which builds its own Env, reading
// is done with UTC as the local zone, so a text without a zone yields its own digits as UTC.
constexpr int Z(int n) { return layouts::kFirstZone + n - 1; }
// Numbers count from 1, so L(1) is kFirstLocal itself and L(5) is kFirstLocal + 4. A pattern
// inserted in the middle of a list moves the later ones up by one, and the tables below must be
// renumbered with it.
constexpr int L(int n) { return layouts::kFirstLocal + n - 1; }
constexpr int S(int n) { return layouts::kFirstSyslog + n - 1; }

// GoogleTest builds a new fixture for each test, so no state passes between them. env_ holds the
// address of utc_; both live in the same object, which keeps the pointer valid for as long as the
// test runs.
class LayoutsTest : public ::testing::Test {
 protected:
  LocalZone utc_ = LocalZone::Utc();
  // Syslog stamps take their year from this "now": 2024-06-01 UTC.
  Env env_{&utc_, true, Utc("2024-06-01 00:00:00").seconds};
};

// One row of the sample table. `pattern` is an index over all lists, as Z, L and S return it, and
// a pattern may have several rows. An offset in the text is subtracted to get `utc`:
// 10:20:30+08:00 becomes 02:20:30, and 10:20:30-01:30 becomes 11:50:30. Rows with a two-digit year
// pin the century, 99 being 1999 and 68 being 2068.
struct Sample {
  int pattern;
  const char* text;
  const char* utc;  // with the local zone UTC
};

// At least one text per pattern, read by that pattern alone.
const Sample kSamples[] = {
    {Z(1), "2024-03-05T10:20:30.123456789+08:00", "2024-03-05 02:20:30.123456789"},
    {Z(1), "2024-03-05T10:20:30Z", "2024-03-05 10:20:30"},
    {Z(2), "2024-03-05T10:20:30-01:30", "2024-03-05 11:50:30"},
    {Z(3), "Tue, 05 Mar 2024 10:20:30 +0800", "2024-03-05 02:20:30"},
    {Z(4), "Tue, 05 Mar 2024 10:20:30 GMT", "2024-03-05 10:20:30"},
    {Z(5), "Tuesday, 05-Mar-24 10:20:30 UTC", "2024-03-05 10:20:30"},
    {Z(5), "Friday, 31-Dec-99 23:59:59 GMT", "1999-12-31 23:59:59"},
    {Z(5), "Friday, 31-Dec-68 23:59:59 GMT", "2068-12-31 23:59:59"},
    {Z(6), "05 Mar 24 10:20 -0700", "2024-03-05 17:20:00"},
    {Z(7), "05 Mar 24 10:20 MST", "2024-03-05 10:20:00"},
    {Z(8), "Tue Mar 5 10:20:30 UTC 2024", "2024-03-05 10:20:30"},
    {Z(8), "Tue Mar  5 10:20:30 GMT+2 2024", "2024-03-05 08:20:30"},
    {Z(9), "Tue Mar 05 10:20:30 +0100 2024", "2024-03-05 09:20:30"},
    {Z(10), "2024-03-05 10:20:30.5+08:00", "2024-03-05 02:20:30.500000000"},
    {Z(11), "2024-03-05 10:20:30Z", "2024-03-05 10:20:30"},
    {Z(12), "2024-03-05 10:20+08:00", "2024-03-05 02:20:00"},
    {Z(13), "2024-03-05 10:20:30.25+0800", "2024-03-05 02:20:30.250000000"},
    {Z(14), "2024-03-05 10:20:30-0800", "2024-03-05 18:20:30"},
    {Z(15), "2024-03-05 10:20Z", "2024-03-05 10:20:00"},
    {Z(16), "2024-03-05 10:20:30.5 +08:00", "2024-03-05 02:20:30.500000000"},
    {Z(17), "2024-03-05 10:20:30 Z", "2024-03-05 10:20:30"},
    {Z(18), "2024-03-05 10:20 +08:00", "2024-03-05 02:20:00"},
    {Z(19), "2024-03-05 10:20:30.123,456+08:00", "2024-03-05 02:20:30.456000000"},
    {Z(20), "2024-03-05 10:20:30,5+08:00", "2024-03-05 02:20:30.500000000"},
    {Z(21), "2024-03-05 10:20:30,12Z", "2024-03-05 10:20:30.120000000"},
    {Z(22), "2024-03-05 10:20:30.5 -03:00", "2024-03-05 13:20:30.500000000"},
    {Z(23), "2024-03-05 10:20:30 -03:00", "2024-03-05 13:20:30"},
    {Z(24), "2024-03-05 10:20 -03:00", "2024-03-05 13:20:00"},
    {Z(25), "2024-03-05 10:20:30.5-03:00", "2024-03-05 13:20:30.500000000"},
    {Z(26), "2024-03-05 10:20:30-03:00", "2024-03-05 13:20:30"},
    {Z(27), "2024-03-05 10:20-03:00", "2024-03-05 13:20:00"},
    {Z(28), "2024-03-05 10:20:30.5 +0530", "2024-03-05 04:50:30.500000000"},
    {Z(29), "2024-03-05 10:20:30 +0530", "2024-03-05 04:50:30"},
    {Z(30), "2024-03-05 10:20 +0530", "2024-03-05 04:50:00"},
    {Z(31), "2024-03-05 10:20:30.5+0530", "2024-03-05 04:50:30.500000000"},
    {Z(32), "2024-03-05 10:20:30+0530", "2024-03-05 04:50:30"},
    {Z(33), "2024-03-05 10:20+0530", "2024-03-05 04:50:00"},
    {Z(34), "2024-03-05 10:20:30.5 UTC", "2024-03-05 10:20:30.500000000"},
    {Z(35), "2024-03-05 10:20:30 GMT-2", "2024-03-05 12:20:30"},
    {Z(36), "2024/03/05 10:20:30.5 Z", "2024-03-05 10:20:30.500000000"},
    {Z(37), "2024/03/05 10:20:30 +08:00", "2024-03-05 02:20:30"},
    {Z(38), "2024/03/05 10:20:30.5 +08:00", "2024-03-05 02:20:30.500000000"},
    {Z(39), "2024/03/05 10:20:30 -08:00", "2024-03-05 18:20:30"},
    {Z(40), "2024/03/05 10:20:30.5 +0800", "2024-03-05 02:20:30.500000000"},
    {Z(41), "2024/03/05 10:20:30 +0800", "2024-03-05 02:20:30"},
    {Z(42), "2024.03.05 10:20:30.5 Z", "2024-03-05 10:20:30.500000000"},
    {Z(43), "2024.03.05 10:20:30 +08:00", "2024-03-05 02:20:30"},
    {Z(44), "2024.03.05 10:20:30.5 +08:00", "2024-03-05 02:20:30.500000000"},
    {Z(45), "2024.03.05 10:20:30 -08:00", "2024-03-05 18:20:30"},
    {Z(46), "2024.03.05 10:20:30.5 +0800", "2024-03-05 02:20:30.500000000"},
    {Z(47), "2024.03.05 10:20:30 +0800", "2024-03-05 02:20:30"},
    {Z(48), "2024-03-05T10:20:30.5+0800", "2024-03-05 02:20:30.500000000"},
    {Z(49), "2024-03-05T10:20:30-0800", "2024-03-05 18:20:30"},
    {Z(50), "20240305T102030.5Z", "2024-03-05 10:20:30.500000000"},
    {Z(51), "20240305T102030+0800", "2024-03-05 02:20:30"},
    {Z(52), "20240305T102030.5+08:00", "2024-03-05 02:20:30.500000000"},
    {Z(53), "20240305T102030-08:00", "2024-03-05 18:20:30"},
    {Z(54), "05/Mar/2024:10:20:30 +0800", "2024-03-05 02:20:30"},
    {Z(55), "05/Mar/2024:10:20:30 UTC", "2024-03-05 10:20:30"},
    {Z(56), "05 Mar 2024 10:20:30 +0800", "2024-03-05 02:20:30"},
    {Z(57), "05 Mar 2024 10:20:30 GMT", "2024-03-05 10:20:30"},
    {Z(58), "Mar 05 2024 10:20:30 +0800", "2024-03-05 02:20:30"},
    {Z(59), "Mar 05 2024 10:20:30 UTC", "2024-03-05 10:20:30"},

    {L(1), "2024-03-05 10:20:30.5", "2024-03-05 10:20:30.500000000"},
    {L(2), "2024-03-05 10:20:30,5", "2024-03-05 10:20:30.500000000"},
    {L(3), "2024-03-05 10:20:30", "2024-03-05 10:20:30"},
    {L(4), "2024-03-05 10:20", "2024-03-05 10:20:00"},
    {L(5), "2024-03-05", "2024-03-05 00:00:00"},
    {L(6), "2024-3-5 9:5:7.25", "2024-03-05 09:05:07.250000000"},
    {L(7), "2024-3-5 9:5:7", "2024-03-05 09:05:07"},
    {L(8), "2024-3-5 9:5", "2024-03-05 09:05:00"},
    {L(9), "2024-3-5", "2024-03-05 00:00:00"},
    {L(10), "2024-03-05T10:20:30.5", "2024-03-05 10:20:30.500000000"},
    {L(11), "2024-03-05T10:20:30,5", "2024-03-05 10:20:30.500000000"},
    {L(12), "2024-03-05T10:20:30", "2024-03-05 10:20:30"},
    {L(13), "2024-03-05T10:20", "2024-03-05 10:20:00"},
    {L(14), "2024/03/05 10:20:30.5", "2024-03-05 10:20:30.500000000"},
    {L(15), "2024/03/05 10:20:30,5", "2024-03-05 10:20:30.500000000"},
    {L(16), "2024/03/05 10:20:30", "2024-03-05 10:20:30"},
    {L(17), "2024/03/05 10:20", "2024-03-05 10:20:00"},
    {L(18), "2024/03/05", "2024-03-05 00:00:00"},
    {L(19), "2024/3/5 9:5:7.5", "2024-03-05 09:05:07.500000000"},
    {L(20), "2024/3/5 9:5:7", "2024-03-05 09:05:07"},
    {L(21), "2024/3/5 9:5", "2024-03-05 09:05:00"},
    {L(22), "2024/3/5", "2024-03-05 00:00:00"},
    {L(23), "2024.03.05 10:20:30.5", "2024-03-05 10:20:30.500000000"},
    {L(24), "2024.03.05 10:20:30,5", "2024-03-05 10:20:30.500000000"},
    {L(25), "2024.03.05 10:20:30", "2024-03-05 10:20:30"},
    {L(26), "2024.03.05 10:20", "2024-03-05 10:20:00"},
    {L(27), "2024.03.05", "2024-03-05 00:00:00"},
    {L(28), "2024.3.5 9:5:7.5", "2024-03-05 09:05:07.500000000"},
    {L(29), "2024.3.5 9:5:7", "2024-03-05 09:05:07"},
    {L(30), "2024.3.5 9:5", "2024-03-05 09:05:00"},
    {L(31), "2024.3.5", "2024-03-05 00:00:00"},
    {L(32), "20240305102030.5", "2024-03-05 10:20:30.500000000"},
    {L(33), "20240305102030", "2024-03-05 10:20:30"},
    {L(34), "202403051020", "2024-03-05 10:20:00"},
    {L(35), "20240305 102030", "2024-03-05 10:20:30"},
    {L(36), "20240305", "2024-03-05 00:00:00"},
    {L(37), "2024-065 10:20:30.5", "2024-03-05 10:20:30.500000000"},
    {L(38), "2024-065 10:20:30", "2024-03-05 10:20:30"},
    {L(39), "2024-065", "2024-03-05 00:00:00"},
    {L(39), "2023-065", "2023-03-06 00:00:00"},
    {L(39), "2024-366", "2024-12-31 00:00:00"},
    {L(40), "2024年03月05日 10时20分30秒", "2024-03-05 10:20:30"},
    {L(40), "2024年03月05日 10时20分30.5秒", "2024-03-05 10:20:30.500000000"},
    {L(41), "2024年03月05日 10:20:30.5", "2024-03-05 10:20:30.500000000"},
    {L(42), "2024年03月05日 10:20:30", "2024-03-05 10:20:30"},
    {L(43), "2024年03月05日 10:20", "2024-03-05 10:20:00"},
    {L(44), "2024年03月05日", "2024-03-05 00:00:00"},
    {L(45), "2024年3月5日 9时5分7秒", "2024-03-05 09:05:07"},
    {L(46), "2024年3月5日 9:5:7.5", "2024-03-05 09:05:07.500000000"},
    {L(47), "2024年3月5日 9:5:7", "2024-03-05 09:05:07"},
    {L(48), "2024年3月5日 9:5", "2024-03-05 09:05:00"},
    {L(49), "2024年3月5日", "2024-03-05 00:00:00"},
    {L(50), "05/Mar/2024:10:20:30", "2024-03-05 10:20:30"},
    {L(51), "05 Mar 2024 10:20:30.5", "2024-03-05 10:20:30.500000000"},
    {L(52), "05 Mar 2024 10:20:30", "2024-03-05 10:20:30"},
    {L(53), "05 Mar 2024 10:20", "2024-03-05 10:20:00"},
    {L(54), "05 Mar 2024", "2024-03-05 00:00:00"},
    {L(55), "5 Mar 2024 9:5:7", "2024-03-05 09:05:07"},
    {L(56), "5 Mar 2024 9:5", "2024-03-05 09:05:00"},
    {L(57), "5 Mar 2024", "2024-03-05 00:00:00"},
    {L(58), "Mar 05 2024 10:20:30.5", "2024-03-05 10:20:30.500000000"},
    {L(59), "Mar 05 2024 10:20:30", "2024-03-05 10:20:30"},
    {L(60), "Mar 05 2024 10:20", "2024-03-05 10:20:00"},
    {L(61), "Mar 05 2024", "2024-03-05 00:00:00"},
    {L(62), "Mar 5 2024 9:5:7", "2024-03-05 09:05:07"},
    {L(63), "Mar 5 2024 9:5", "2024-03-05 09:05:00"},
    {L(64), "Mar 5 2024", "2024-03-05 00:00:00"},
    {L(65), "March 05, 2024 10:20:30", "2024-03-05 10:20:30"},
    {L(66), "March 05, 2024 10:20:30 PM", "2024-03-05 22:20:30"},
    {L(67), "March 05, 2024", "2024-03-05 00:00:00"},
    {L(68), "Mar 05, 2024 10:20:30", "2024-03-05 10:20:30"},
    {L(69), "Mar 05, 2024 12:20:30 AM", "2024-03-05 00:20:30"},
    {L(70), "Mar 05, 2024", "2024-03-05 00:00:00"},

    {S(1), "Mar 5 10:20:30", "2024-03-05 10:20:30"},
    {S(2), "Mar 05 10:20:30", "2024-03-05 10:20:30"},
};

// Each row is read twice, by its own pattern and by the search over all lists, and both must give
// the same instant. A final pass over the indexes proves that the table covers the lists
// completely.
TEST_F(LayoutsTest, EveryPatternReadsItsSamples) {
  std::vector<bool> seen(layouts::kCount);
  for (const Sample& s : kSamples) {
    base::Instant got;
    // ASSERT ends the test here because `got` holds no reading to compare when the pattern refuses
    // the text.
    ASSERT_TRUE(layouts::MatchOne(s.pattern, s.text, env_, &got))
        << s.text << " by " << layouts::PatternText(s.pattern);
    // For example Z(12) reads "2024-03-05 10:20+08:00" with no seconds, which count as zero, so
    // the expected instant is 02:20:00.
    EXPECT_EQ(got, Utc(s.utc)) << s.text << " by " << layouts::PatternText(s.pattern);
    // Trying all lists gives the same instant, whichever pattern comes first.
    base::Instant first;
    // Only a match is required, not the row's own index, since patterns overlap: "2024-03-05
    // 10:20:30,5" is the sample of L(2), yet L(1) comes first and wins it.
    EXPECT_GE(layouts::MatchFirst(0, layouts::kCount, s.text, env_, &first), 0) << s.text;
    EXPECT_EQ(first, got) << s.text;
    seen[s.pattern] = true;
  }
  // A pattern added to the lists without a row in the table fails here, and the message shows the
  // pattern's text.
  for (int i = 0; i < layouts::kCount; ++i) {
    EXPECT_TRUE(seen[i]) << "no sample for " << layouts::PatternText(i);
  }
}

// Which pattern wins is the first in list order.
TEST_F(LayoutsTest, TheFirstPatternInOrderWins) {
  // These texts suit more than one pattern or lie close to another one, so the expected index
  // depends on list order. "20240305102030" is the sample of L(33) but goes to L(32), which also
  // reads it without a fraction. Reordering the lists changes these answers even where the instant
  // stays the same.
  const struct {
    const char* text;
    int pattern;
  } cases[] = {
      {"2024-03-05T10:20:30Z", Z(1)},
      {"2024-03-05 10:20:30,5+08:00", Z(10)},
      {"2024-03-05 10:20:30.1.2+08:00", Z(19)},
      {"2024-03-05 10:20:30 +08:00", Z(16)},
      {"2024-03-05 10:20:30 UTC", Z(34)},
      {"2024-03-05 10:20:30,5", L(1)},
      {"2024-3-05 10:20:30", L(6)},
      {"20240305102030", L(32)},
      {"Mar 5 10:20:30", S(1)},
  };
  for (const auto& c : cases) {
    base::Instant got;
    // MatchFirst returns the index of the winning pattern, so this compares the choice itself and
    // leaves the instant to the other tests.
    EXPECT_EQ(layouts::MatchFirst(0, layouts::kCount, c.text, env_, &got), c.pattern) << c.text;
  }
}

// The rules that hold for every pattern.
TEST_F(LayoutsTest, CommonRules) {
  // A null `utc` is a claim about the whole set of patterns: not one of them may read the text. A
  // new, more lenient pattern can therefore break rows that seem unrelated to it, such as
  // "2024-03-05 10:20.5", where a fraction follows the minutes.
  struct Case {
    const char* text;
    const char* utc;  // nullptr: no pattern reads the text
  };
  // Some rows need arithmetic. "+99:99" is 99 hours and 99 minutes, or 4 days, 4 hours and 39
  // minutes, which takes 2024-03-05 10:20:30 back to 2024-03-01 05:41:30. A zone name the local
  // zone does not know counts as offset zero instead of failing, so "PST" leaves 10:20:30
  // unchanged here. " +08" is treated like such a name and shifts nothing, while "GMT+8" does
  // shift, to 02:20:30.
  const Case cases[] = {
      // A space stands for one or more spaces; letter case counts outside names.
      {"2024-03-05   10:20:30", "2024-03-05 10:20:30"},
      {"Tue,  05   Mar 2024 10:20:30   +0800", "2024-03-05 02:20:30"},
      {"2024-03-0510:20:30", nullptr},
      {"2024-03-05t10:20:30Z", nullptr},
      {"2024-03-05\t10:20:30", nullptr},
      // One-or-two-digit elements take two digits whenever two follow.
      {"2024-3-15 9:05:7", "2024-03-15 09:05:07"},
      {"2024-03-5", "2024-03-05 00:00:00"},
      {"2024-123-5", nullptr},
      // Fractions: "." or ",", first nine digits, also where the pattern shows none.
      {"2024-03-05 10:20:30.1234567891234", "2024-03-05 10:20:30.123456789"},
      {"2024-03-05T10:20:30,000000001Z", "2024-03-05 10:20:30.000000001"},
      {"2024-03-05 10:20:30.5 +0800", "2024-03-05 02:20:30.500000000"},
      {"Mar 05 2024 10:20:30.75 UTC", "2024-03-05 10:20:30.750000000"},
      {"05/Mar/2024:10:20:30.5 +0800", "2024-03-05 02:20:30.500000000"},
      {"2024-03-05 10:20:30.", nullptr},
      {"2024-03-05 10:20.5", nullptr},
      // Two fractions: the second gives the nanoseconds.
      {"2024-03-05 10:20:30.999,25Z", "2024-03-05 10:20:30.250000000"},
      // Weekdays are not compared with the date; names in any letter case.
      {"Sun, 05 Mar 2024 10:20:30 GMT", "2024-03-05 10:20:30"},
      {"SUNDAY, 05-mar-24 10:20:30 GMT", "2024-03-05 10:20:30"},
      {"MARCH 05, 2024", "2024-03-05 00:00:00"},
      {"Sep 05 2024", "2024-09-05 00:00:00"},
      {"Sept 05 2024", nullptr},
      // AM/PM.
      {"March 05, 2024 12:00:00 PM", "2024-03-05 12:00:00"},
      {"March 05, 2024 12:00:00 AM", "2024-03-05 00:00:00"},
      {"March 05, 2024 1:00:00 PM", "2024-03-05 13:00:00"},
      {"March 05, 2024 11:59:59 AM", "2024-03-05 11:59:59"},
      {"March 05, 2024 0:30:00 PM", "2024-03-05 00:30:00"},
      {"March 05, 2024 13:00:00 PM", nullptr},
      {"March 05, 2024 10:00:00 pm", nullptr},
      // Numeric offsets have no range limit.
      {"2024-03-05T10:20:30+99:99", "2024-03-01 05:41:30"},
      {"2024-03-05 10:20:30 -2400", "2024-03-06 10:20:30"},
      {"2024-03-05T10:20:30+8:00", nullptr},
      {"2024-03-05T10:20:30+08", nullptr},
      // {ZONE}.
      {"2024-03-05 10:20:30 PST", "2024-03-05 10:20:30"},
      {"2024-03-05 10:20:30 +08", "2024-03-05 10:20:30"},
      {"2024-03-05 10:20:30 -23", "2024-03-05 10:20:30"},
      {"2024-03-05 10:20:30 +8", "2024-03-05 10:20:30"},
      {"Tue Mar 5 10:20:30 +8 2024", "2024-03-05 10:20:30"},
      {"2024-03-05 10:20:30 +", nullptr},
      {"2024-03-05 10:20:30 +24", nullptr},
      {"2024-03-05 10:20:30 GMT+8", "2024-03-05 02:20:30"},
      {"2024-03-05 10:20:30 GMT-11", "2024-03-05 21:20:30"},
      {"2024-03-05 10:20:30 GMT+24", nullptr},
      {"2024-03-05 10:20:30 ChST", "2024-03-05 10:20:30"},
      {"2024-03-05 10:20:30 WITA", "2024-03-05 10:20:30"},
      {"2024-03-05 10:20:30 AEST", "2024-03-05 10:20:30"},
      {"2024-03-05 10:20:30 ABCDT", "2024-03-05 10:20:30"},
      {"2024-03-05 10:20:30 ABCD", nullptr},
      {"2024-03-05 10:20:30 ABCDE", nullptr},
      {"2024-03-05 10:20:30 ABCDEFT", nullptr},
      {"2024-03-05 10:20:30 Pst", nullptr},
      {"2024-03-05 10:20:30 UTC+1", nullptr},
      // Days must exist; ranges of every element.
      {"2024-02-29", "2024-02-29 00:00:00"},
      {"2023-02-29", nullptr},
      {"2000-02-29", "2000-02-29 00:00:00"},
      {"1900-02-29", nullptr},
      {"2024-02-30", nullptr},
      {"2024-04-31", nullptr},
      {"2024-00-10", nullptr},
      {"2024-13-10", nullptr},
      {"2024-03-00", nullptr},
      {"2024-03-05 24:00:00", nullptr},
      {"2024-03-05 10:60:00", nullptr},
      {"2024-03-05 10:20:60", nullptr},
      {"2024-000", nullptr},
      {"2023-366", nullptr},
      {"2024-367", nullptr},
      {"2024-060", "2024-02-29 00:00:00"},
      {"2023-060", "2023-03-01 00:00:00"},
      // Years: exactly four digits, from 0000 (the year 0) on.
      {"0001-01-01", "0001-01-01 00:00:00"},
      {"9999-12-31 23:59:59.999999999", "9999-12-31 23:59:59.999999999"},
      {"+024-03-05", nullptr},
      // The whole text must be used.
      {"2024-03-05 10:20:30 extra", nullptr},
      {"2024-03-05x", nullptr},
      // Syslog: Feb 29 is read (the missing year counts as a leap year).
      {"Feb 29 10:20:30", "2024-02-29 10:20:30"},
      {"Feb 30 10:20:30", nullptr},
  };
  for (const Case& c : cases) {
    base::Instant got;
    // The full range is searched, so a refusal means that zone, local and syslog patterns have all
    // turned the text down.
    const int i = layouts::MatchFirst(0, layouts::kCount, c.text, env_, &got);
    if (c.utc == nullptr) {
      EXPECT_LT(i, 0) << c.text << " read by " << (i >= 0 ? layouts::PatternText(i) : "");
    } else {
      // A negative index must stop the test before the next line, which uses it to look up a
      // pattern text and compares an instant that was never read.
      ASSERT_GE(i, 0) << c.text;
      EXPECT_EQ(got, Utc(c.utc)) << c.text << " read by " << layouts::PatternText(i);
    }
  }
}

// Year 0 and year 1 are exact.
TEST_F(LayoutsTest, EarliestYears) {
  base::Instant got;
  // With UTC as the local zone, the bare date means midnight UTC, which must be exactly the zero
  // point of base::Instant's year one.
  ASSERT_GE(layouts::MatchFirst(0, layouts::kCount, "0001-01-01", env_, &got), 0);
  EXPECT_EQ(got, base::Instant::YearOneZero());
  ASSERT_GE(layouts::MatchFirst(0, layouts::kCount, "0000-12-31T23:59:59Z", env_, &got), 0);
  // Year 0 directly precedes year 1, so its last second lies one second before that zero point. An
  // error in the leap day or day count of year 0 would not show here, but a gap between the two
  // years would.
  EXPECT_EQ(got.seconds, base::Instant::YearOneZero().seconds - 1);
}

// Zone abbreviations the local zone uses take its offset, the one in force preferred.
TEST_F(LayoutsTest, AbbreviationsOfTheLocalZone) {
  // Both zones are loaded from the machine's zone files through LocalZone::FromName, so the test
  // needs those files installed.
  auto la = LocalZone::FromName("America/Los_Angeles");
  auto sh = LocalZone::FromName("Asia/Shanghai");
  // The table below dereferences both results, so a failed load has to end the test first.
  ASSERT_TRUE(la.ok() && sh.ok());
  struct Case {
    const LocalZone* zone;
    const char* text;
    const char* utc;
  };
  // On 2024-03-05 Los Angeles is on PST, eight hours behind, so 10:20:30 PST is 18:20:30 UTC. PDT
  // is not in force that day but belongs to the zone, so its seven hours apply and give 17:20:30.
  // CST is unknown there and counts as offset zero, while in Shanghai it is the zone's own name
  // and gives 02:20:30. UTC and GMT keep offset zero whatever the local zone is.
  const Case cases[] = {
      {&*la, "2024-03-05 10:20:30 PST", "2024-03-05 18:20:30"},
      {&*la, "2024-03-05 10:20:30 PDT", "2024-03-05 17:20:30"},
      {&*la, "2024-07-05 10:20:30 PDT", "2024-07-05 17:20:30"},
      {&*la, "2024-03-05 10:20:30 CST", "2024-03-05 10:20:30"},
      {&*la, "2024-03-05 10:20:30 UTC", "2024-03-05 10:20:30"},
      {&*la, "Tue, 05 Mar 2024 10:20:30 GMT", "2024-03-05 10:20:30"},
      {&*sh, "2024-03-05 10:20:30 CST", "2024-03-05 02:20:30"},
      {&*sh, "2024-03-05 10:20:30 PST", "2024-03-05 10:20:30"},
      {&*sh, "2024-03-05 10:20:30 +08", "2024-03-05 10:20:30"},
      {&*sh, "2024-03-05 10:20:30 +0800", "2024-03-05 02:20:30"},
  };
  for (const Case& c : cases) {
    // The zero stands for "now", which supplies the year of syslog stamps; every text in this
    // table carries its own year.
    Env env{c.zone, true, 0};
    base::Instant got;
    ASSERT_GE(layouts::MatchFirst(0, layouts::kCount, c.text, env, &got), 0) << c.text;
    EXPECT_EQ(got, Utc(c.utc)) << c.text;
  }
}

// The shape index never changes the answer: over many texts made by mutating the samples, the
// indexed search and the search through every pattern agree on the pattern and the instant.
TEST_F(LayoutsTest, ShapeIndexAgreesWithTryingEveryPattern) {
  // The fixed seed repeats the same random numbers on each run, so a failing text comes up again.
  // The distribution's algorithm is left to the standard library, so another library may produce
  // other texts.
  std::mt19937 rng(12345);
  // Picks are made by byte, not by character. The Chinese characters take several bytes each, so
  // an edit usually puts in a lone fragment of one, and broken multi-byte text is tried as well.
  const std::string alphabet = "0123456789 -/.:,+TZAMPJanMarSepGMTUTCPST年月日时分秒eZ'x";
  // Returns a number from 0 to n - 1. `n` must not be 0, because n - 1 would wrap to the largest
  // size_t and the result would be no valid index.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  int matched = 0;
  for (const Sample& s : kSamples) {
    for (int round = 0; round < 400; ++round) {
      std::string t = s.text;
      const int edits = 1 + static_cast<int>(pick(3));
      // Erasing can empty a short text, and pick(0) must not be reached, hence the second
      // condition.
      for (int e = 0; e < edits && !t.empty(); ++e) {
        const size_t at = pick(t.size());
        // The edits overwrite a byte, erase one, insert one before `at`, or swap a digit for
        // another digit. The last kind keeps the text's shape and changes only its values, which
        // tests range checks behind an unchanged shape. It does nothing when the chosen byte is
        // not a digit.
        switch (pick(4)) {
          case 0:
            t[at] = alphabet[pick(alphabet.size())];
            break;
          case 1:
            t.erase(at, 1);
            break;
          case 2:
            t.insert(at, 1, alphabet[pick(alphabet.size())]);
            break;
          default:
            if (t[at] >= '0' && t[at] <= '9') t[at] = static_cast<char>('0' + pick(10));
        }
      }
      // The two instants start out different, so a search that reports a match without writing its
      // result cannot pass the comparison below.
      base::Instant fast{1, 1}, slow{2, 2};
      const int a = layouts::MatchFirst(0, layouts::kCount, t, env_, &fast);
      const int b = layouts::MatchFirstSlow(0, layouts::kCount, t, env_, &slow);
      // Refusals are compared too: both searches must return the same negative number when nothing
      // matches.
      ASSERT_EQ(a, b) << "text: " << t;
      if (a >= 0) {
        // Instants are compared only after a match, because without one the two differing start
        // values would make the check fail.
        ASSERT_EQ(fast, slow) << t;
        ++matched;
      }
    }
  }
  // Without this floor the test could pass with both searches refusing nearly everything.
  EXPECT_GT(matched, 1000);  // the mutations keep many texts readable
}

// A text of digits alone whose length no compact form has skips the pattern search: no pattern
// may read such a text, whatever the length, also where its digits make a valid date and time.
TEST_F(LayoutsTest, DigitsOfNoCompactLengthMatchNoPattern) {
  // Appended to each 16-digit start, these 44 digits give a 60-digit string, enough for the
  // longest prefix of 40 taken below.
  const std::string digits = "20240305102030123456789012345678901234567890";
  // The first three starts begin with a valid date and time, so only their length can rule them
  // out. The last two have 23 and 00 where a compact date has its month.
  for (const char* start : {"2024030510203012", "1999123123595999", "0001010100000000",
                            "1797238800123456", "1700000000000000"}) {
    const std::string prefix = start + digits;
    for (size_t n = 1; n <= 40; ++n) {
      const std::string text = prefix.substr(0, n);
      base::Instant ignored{};
      const int slow =
          layouts::MatchFirstSlow(layouts::kFirstZone, layouts::kCount, text, env_, &ignored);
      readers::Reading r = readers::parseStringTimestamp(text, env_);
      // Lengths a compact form may have: 8 for the date, 12 with hours and minutes, 14 with
      // seconds, and 14 plus three, six or nine further digits.
      const bool compact_length = n == 8 || n == 12 || n == 14 || n == 17 || n == 20 || n == 23;
      if (!compact_length) {
        // Both sides are checked: the pattern search must find nothing, and the reader that skips
        // the search must refuse as well.
        EXPECT_LT(slow, 0) << text << " is read by " << layouts::PatternText(slow);
        EXPECT_FALSE(r.ok()) << text;
      } else if (slow >= 0) {
        // Only one direction is required at compact lengths: what a pattern reads, the reader must
        // read too. A reading that no pattern confirms is not reported here.
        EXPECT_TRUE(r.ok()) << text;
      }
    }
  }
}

// Plain UTC cells ("2024-03-05T10:20:30.5Z") are read ahead of the pattern search; every text
// near that form must still get the pattern search's answer.
TEST_F(LayoutsTest, PlainUtcCellsReadAsThePatternSearchDoes) {
  // Ten dates, seven times, nine fractions and six zone endings are combined into 3780 texts.
  // Valid and invalid parts are mixed on purpose, so that one bad part is also seen beside
  // otherwise correct ones.
  std::vector<std::string> texts;
  for (const char* date : {"2024-03-05", "0000-01-01", "0001-01-01", "9999-12-31", "2024-02-29",
                           "2023-02-29", "2024-04-31", "2024-13-01", "2024-00-10", "2024-01-00"}) {
    for (const char* time : {"T00:00:00", "T23:59:59", "T24:00:00", "T12:60:00", "T12:00:60",
                             "t10:20:30", "T1:20:30"}) {
      // The 13-digit fraction is longer than nanoseconds can hold, and ".", ".Z" and ",x" have a
      // separator with no digit after it.
      for (const char* frac :
           {"", ".5", ",5", ".123456789", ".1234567891234", ".", ".Z", ",x", ".123,456"}) {
        // Only "Z" belongs to the plain form. The others must fall through to the pattern search
        // or be refused, among them "Z " with its trailing space.
        for (const char* zone : {"Z", "z", "", "+08:00", "Z ", "ZZ"}) {
          texts.push_back(std::string(date) + time + frac + zone);
        }
      }
    }
  }
  for (const std::string& text : texts) {
    base::Instant want{}, got{};
    const bool matched =
        layouts::MatchFirstSlow(layouts::kFirstZone, layouts::kCount, text, env_, &want) >= 0;
    readers::Reading r = readers::parseStringTimestamp(text, env_);
    got = r.instant;
    // Acceptance has to agree in both directions, so a shortcut that is too strict fails just like
    // one that is too lenient.
    ASSERT_EQ(r.ok(), matched) << text;
    if (matched) {
      EXPECT_EQ(got.seconds, want.seconds) << text;
      EXPECT_EQ(got.nanos, want.nanos) << text;
    }
    // The column scans call the plain reader on untrimmed cells, ahead of parseTimestamp.
    base::Instant plain{1, 1};
    // The plain reader may decline a text that parseTimestamp can read. What it accepts,
    // parseTimestamp must accept too, with the same instant.
    if (readers::readPlainUtc(text, &plain)) {
      auto full = parseTimestamp(text, TimestampContext{&utc_, std::nullopt});
      ASSERT_TRUE(full.ok()) << text;
      EXPECT_EQ(plain, *full) << text;
    } else {
      // After declining, the reader must have left its output alone, so the start value has to
      // survive.
      EXPECT_EQ(plain, (base::Instant{1, 1})) << text;
    }
  }
}

// The column scans also read digits alone ahead of parseTimestamp (epoch seconds and their
// finer units); every length, the compact ones and the ones past 64 bits included, must get
// parseTimestamp's answer or be left to it.
TEST_F(LayoutsTest, EpochDigitsReadAsParseTimestampDoes) {
  // The 19- and 20-digit texts stand at the limits of 64 bits: the largest signed value, the one
  // after it, and 2 to the power of 64. Signs, spaces, a fraction and a letter cover texts that
  // are not digits alone.
  std::vector<std::string> texts = {
      "", "0", "00000000", "1797238800", "-1797238800", "+17", "1797238800.5", "1797238800 ",
      " 1797238800", "9223372036854775807", "9223372036854775808", "18446744073709551616", "12a4",
      "20241214", "202412141030", "20241214103000",
      // Leading zeros, and each side of the unit boundaries.
      "0000000001", "00000000000001", "999999999", "1000000000000", "999999999999999",
      "1000000000000000", "999999999999999999", "1000000000000000000", "000000000000000000001"};
  for (size_t n = 1; n <= 24; ++n) {
    std::string digits;
    // The digits run 1, 8, 6, 4, 2, 9, 7, 5, 3 and then repeat, so there is never a leading zero.
    // At compact lengths the month would be 42, so these texts are no dates.
    for (size_t i = 0; i < n; ++i) digits += static_cast<char>('1' + (i * 7) % 9);
    texts.push_back(digits);
  }
  for (const std::string& text : texts) {
    base::Instant epoch{1, 1};
    auto full = parseTimestamp(text, TimestampContext{&utc_, std::nullopt});
    if (readers::readEpochDigits(text, &epoch)) {
      ASSERT_TRUE(full.ok()) << text;
      EXPECT_EQ(epoch, *full) << text;
    } else {
      // A refusal must not leave a half-built value in the output.
      EXPECT_EQ(epoch, (base::Instant{1, 1})) << text;
      // Left to parseTimestamp: texts of other forms, compact lengths, or no reading at all.
      const bool digits_alone = readers::isDigits(text);
      const size_t n = text.size();
      const bool compact = n == 8 || n == 12 || n == 14 || n == 17 || n == 20 || n == 23;
      if (digits_alone && !compact) {
        // Digits alone of any other length have no second chance: if the epoch reader declines
        // them, parseTimestamp must fail too, otherwise the column scan and the single-cell path
        // would disagree.
        EXPECT_FALSE(full.ok()) << text;
      }
    }
  }
}

}  // namespace
}  // namespace plugin
