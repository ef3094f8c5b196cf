/*
 * Checks LongToWide on small frames written out in place. Long builds an input with the time field
 * first, then the text labels, then the float values, and Series turns each output field after the
 * time into a short string of its name and labels. Several tests compare those strings first,
 * which settles the series behind each field index before the values are read by index. The last
 * test runs a table of inputs that must be refused, each with its error text.
 */
#include "host/data/long_to_wide.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/error_matchers.h"

namespace host {
namespace {

using base::Instant;
using ::testing::ElementsAre;

// Typed as an optional double, so one name serves both as a null cell in a column's initializer
// and as an expected element.
constexpr std::optional<double> kNull = std::nullopt;

// Whole seconds only; a test that needs the finer part builds its Instant directly.
Instant At(int64_t s) { return Instant{s, 0}; }

// A long frame of the time-series builder's shape: time, label columns, value columns.
Frame Long(TimeColumn t, std::vector<std::pair<std::string, StringColumn>> labels,
           std::vector<std::pair<std::string, FloatColumn>> values) {
  // The name and the ref id are both set to something, so a test can tell that the first is
  // carried over and the second is not.
  Frame f;
  f.name = "time_series";
  f.ref_id = "A";
  // The time must be field 0: the expected text for unequal lengths counts fields in this order,
  // and so does Series when it skips the first.
  f.fields.push_back(Field::Time("time", std::move(t)));
  for (auto& [n, v] : labels) f.fields.push_back(Field::String(n, std::move(v)));
  for (auto& [n, v] : values) f.fields.push_back(Field::Float(n, std::move(v)));
  return f;
}

// "name{k=v,...}" of each field after the time field, in order.
std::vector<std::string> Series(const Frame& f) {
  std::vector<std::string> out;
  // Starts at 1 to pass over the time field; a frame with no fields gives an empty list.
  for (size_t i = 1; i < f.fields.size(); ++i) {
    std::string s = f.fields[i].name + "{";
    bool first = true;
    // A field with no labels reads the same as one with an empty set, "name{}", so a test that
    // cares about the difference has to look at the labels itself.
    for (const auto& [k, v] : f.fields[i].labels.value_or(Labels{})) {
      s += (first ? "" : ",") + k + "=" + v;
      first = false;
    }
    out.push_back(s + "}");
  }
  return out;
}

TEST(LongToWideTest, MissingPointsAreNullAndShapeIsWide) {
  // Hosts a and b at two instants, a missing at the second.
  auto wide =
      LongToWide(Long({At(10), At(10), At(20)}, {{"host", {"b", "a", "b"}}}, {{"cnt", {1, 2, 3}}}));
  ASSERT_THAT(wide, base::IsOk());
  EXPECT_EQ(wide->name, "time_series");
  // The input's ref id "A" is dropped; ToReply later fills an empty one with the id of the query.
  EXPECT_EQ(wide->ref_id, "");
  EXPECT_EQ(wide->meta, (FrameMeta{"timeseries-wide", {0, 0}}));
  ASSERT_EQ(wide->fields.size(), 3u);
  EXPECT_EQ(wide->fields[0].name, "time");
  EXPECT_FALSE(wide->fields[0].labels.has_value());
  EXPECT_THAT(wide->fields[0].times(), ElementsAre(At(10), At(20)));
  EXPECT_THAT(Series(*wide), ElementsAre("cnt{host=a}", "cnt{host=b}"));
  // The rows are (10, b, 1), (10, a, 2) and (20, b, 3). Series a therefore has 2 at the first
  // instant and a null at the second, while b has 1 and 3.
  EXPECT_THAT(wide->fields[1].floats(), ElementsAre(2, kNull));
  EXPECT_THAT(wide->fields[2].floats(), ElementsAre(1, 3));
  for (const Field& f : wide->fields) EXPECT_FALSE(f.config.has_value());
}

TEST(LongToWideTest, FactorValuesThatJoinAlikeAreDistinctSeries) {
  // ("ab", "c") and ("a", "bc") read the same when run together; they are two series.
  auto wide =
      LongToWide(Long({At(1), At(1)}, {{"x", {"ab", "a"}}, {"y", {"c", "bc"}}}, {{"v", {1, 2}}}));
  ASSERT_THAT(wide, base::IsOk());
  // The first factor decides, and "a" sorts before "ab", so the second row's series comes first
  // and the values below read 2, then 1.
  EXPECT_THAT(Series(*wide), ElementsAre("v{x=a,y=bc}", "v{x=ab,y=c}"));
  EXPECT_THAT(wide->fields[1].floats(), ElementsAre(2));
  EXPECT_THAT(wide->fields[2].floats(), ElementsAre(1));
}

TEST(LongToWideTest, OrdersByNameThenLabelValuesInFactorOrder) {
  // Factors "dc" then "host"; values avg and cnt. Series are first seen in reverse order.
  auto wide = LongToWide(Long({At(1), At(1), At(1), At(1)},
                              {{"dc", {"z", "z", "a", "a"}}, {"host", {"b", "a", "b", "a"}}},
                              {{"cnt", {1, 2, 3, 4}}, {"avg", {5, 6, 7, 8}}}));
  ASSERT_THAT(wide, base::IsOk());
  // The field name outranks the labels: all avg fields come before the cnt fields, although cnt is
  // the earlier column of the input.
  EXPECT_THAT(Series(*wide), ElementsAre("avg{dc=a,host=a}", "avg{dc=a,host=b}", "avg{dc=z,host=a}",
                                         "avg{dc=z,host=b}", "cnt{dc=a,host=a}", "cnt{dc=a,host=b}",
                                         "cnt{dc=z,host=a}", "cnt{dc=z,host=b}"));
  // The fourth row (a, a) has avg 8 and the first row (z, b) has cnt 1, so these two checks show
  // that values move with their fields in the sort.
  EXPECT_THAT(wide->fields[1].floats(), ElementsAre(8));  // avg, dc=a, host=a
  EXPECT_THAT(wide->fields[8].floats(), ElementsAre(1));  // cnt, dc=z, host=b
}

TEST(LongToWideTest, LabelValuesCompareAsBytes) {
  // "Z" < "a" < "é" (0xC3...) in byte order; an empty value sorts first.
  auto wide = LongToWide(Long({At(1), At(1), At(1), At(1)}, {{"host", {"\xC3\xA9", "a", "Z", ""}}},
                              {{"v", {1, 2, 3, 4}}}));
  ASSERT_THAT(wide, base::IsOk());
  // Bytes must compare as unsigned here: taken as signed chars, 0xC3 would be negative and sort
  // ahead of the ASCII letters.
  EXPECT_THAT(Series(*wide), ElementsAre("v{host=}", "v{host=Z}", "v{host=a}", "v{host=\xC3\xA9}"));
}

TEST(LongToWideTest, LastRowWinsAmongDuplicatesNullsIncluded) {
  auto wide = LongToWide(Long({At(1), At(1), At(2), At(2)}, {{"host", {"a", "a", "a", "a"}}},
                              {{"avg", {1, kNull, 3, 4}}, {"cnt", {5, 6, kNull, 8}}}));
  ASSERT_THAT(wide, base::IsOk());
  EXPECT_THAT(wide->fields[0].times(), ElementsAre(At(1), At(2)));
  // Rows replace each other whole and are not merged: avg goes from 1 to null at the first instant
  // and from 3 to 4 at the second. Skipping nulls would leave 1 in the first cell.
  EXPECT_THAT(wide->fields[1].floats(), ElementsAre(kNull, 4));
  EXPECT_THAT(wide->fields[2].floats(), ElementsAre(6, 8));
}

TEST(LongToWideTest, KeepsSpecialFloatsAndNanosecondInstants) {
  const double inf = std::numeric_limits<double>::infinity();
  auto wide = LongToWide(Long({Instant{-1, 5}, Instant{-1, 6}}, {{"h", {"x", "x"}}},
                              {{"v", {std::numeric_limits<double>::quiet_NaN(), -inf}}}));
  ASSERT_THAT(wide, base::IsOk());
  // One nanosecond apart is enough for two wide rows, also before second zero.
  EXPECT_THAT(wide->fields[0].times(), ElementsAre(Instant{-1, 5}, Instant{-1, 6}));
  // NaN is a value and not a null, and it is unequal to itself, so it needs isnan where the other
  // checks compare.
  EXPECT_TRUE(std::isnan(*wide->fields[1].floats()[0]));
  EXPECT_EQ(wide->fields[1].floats()[1], -inf);
}

// Only the first time field becomes the wide frame's time. A time column has no null to put where
// a series lacks a row, so the zero instant fills the gap.
TEST(LongToWideTest, SecondTimeFieldIsAValueFilledWithTheZeroInstant) {
  Frame f = Long({At(1), At(2)}, {{"host", {"a", "b"}}}, {});
  f.fields.push_back(Field::Time("seen", {At(100), At(200)}));
  auto wide = LongToWide(f);
  ASSERT_THAT(wide, base::IsOk());
  EXPECT_THAT(Series(*wide), ElementsAre("seen{host=a}", "seen{host=b}"));
  EXPECT_THAT(wide->fields[1].times(), ElementsAre(At(100), Instant::YearOneZero()));
  EXPECT_THAT(wide->fields[2].times(), ElementsAre(Instant::YearOneZero(), At(200)));
}

TEST(LongToWideTest, EqualNamesAndLabelsPutTheLastCreatedFieldFirst) {
  // Two value columns with one name: the host library's conversion moves the last-created
  // field to the front before its stable sort.
  Frame f = Long({At(1), At(1)}, {{"host", {"a", "b"}}}, {{"v", {1, 2}}, {"v", {3, 4}}});
  auto wide = LongToWide(f);
  ASSERT_THAT(wide, base::IsOk());
  // Created: v(1)a, v(3)a, v(1)b, v(3)b. Sorted with the last (v(3)b) first among b's.
  EXPECT_THAT(Series(*wide), ElementsAre("v{host=a}", "v{host=a}", "v{host=b}", "v{host=b}"));
  // By value the fields are created as 1, 3, 2, 4. Moving the last to the front gives 4, 1, 3, 2,
  // and the stable sort by labels then yields 1, 3 for a and 4, 2 for b.
  EXPECT_THAT(wide->fields[1].floats(), ElementsAre(1));
  EXPECT_THAT(wide->fields[2].floats(), ElementsAre(3));
  EXPECT_THAT(wide->fields[3].floats(), ElementsAre(4));
  EXPECT_THAT(wide->fields[4].floats(), ElementsAre(2));
}

// Each input breaks one rule, except the last case, which breaks two to show which is reported.
// The texts are compared as spelled here, so a change of wording in LongToWide has to be made in
// this table too.
TEST(LongToWideTest, RejectsWhatItCannotConvert) {
  Frame unequal = Long({At(1), At(2)}, {{"host", {"a"}}}, {{"v", {1, 2}}});
  Frame unsorted = Long({At(2), At(1)}, {{"host", {"a", "a"}}}, {{"v", {1, 2}}});
  Frame dup = Long({At(1)}, {{"host", {"a"}}, {"host", {"b"}}}, {{"v", {1}}});
  // Errors come in row order: the first row's duplicate label before the time going back.
  Frame dup_then_unsorted =
      Long({At(2), At(1)}, {{"host", {"a", "a"}}, {"host", {"b", "b"}}}, {{"v", {1, 2}}});
  // Has a label and a value but no time field, which Long cannot build.
  Frame no_time;
  no_time.fields.push_back(Field::String("host", {"a"}));
  no_time.fields.push_back(Field::Float("v", {1}));
  const struct {
    const char* what;
    Frame frame;
    std::string text;
  } cases[] = {
      {"no factor", Long({At(1)}, {}, {{"v", {1}}}),
       "can not convert to wide series, expected long format series input but got wide series"},
      {"no value", Long({At(1)}, {{"host", {"a"}}}, {}),
       "can not convert to wide series, expected long format series input but got not series"},
      {"no time", no_time,
       "can not convert to wide series, expected long format series input but got not series"},
      {"no fields", Frame{},
       "can not convert to wide series, expected long format series input but got not series"},
      {"unequal", unequal,
       "frame has different field lengths, field 0 is len 2 but field 1 is len 1"},
      {"no rows", Long({}, {{"host", {}}}, {{"v", {}}}),
       "can not convert to wide series, input fields have no rows"},
      {"unsorted", unsorted,
       "unable to process the data because it is not sorted in ascending order by time, please "
       "updated your query to sort the data by time if possible"},
      {"duplicate factor", dup, "duplicate key 'a' in lables: [[host a] [host b]]"},
      {"duplicate factor, then unsorted", dup_then_unsorted,
       "duplicate key 'a' in lables: [[host a] [host b]]"},
  };
  // The case's name is printed on a mismatch, as the line number is the same for all of them.
  for (const auto& c : cases) {
    EXPECT_THAT(LongToWide(c.frame), base::HasErrorText(c.text)) << c.what;
  }
}

}  // namespace
}  // namespace host
