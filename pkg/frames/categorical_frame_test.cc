/*
 * Checks the categorical frame builder and its naming helpers against results written out by hand.
 * The main table turns pairs into rows, runs the builder and compares a dump of its frame with the
 * dump of a wanted frame made by the two helpers here. Inputs that must fail have their own test,
 * since they give an error text and no frame. Names and labels are then checked by calling their
 * functions directly.
 */
#include "pkg/frames/categorical_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/error_matchers.h"
#include "pkg/frames/frame_testing.h"

namespace plugin {
namespace {

using base::HasErrorText;
using base::IsOk;
using testing_internal::DumpFrame;

// A null in an expected column. In the cases below an empty cell, the text "null" and an absent
// cell of a numeric column all become one.
constexpr std::optional<double> kNull = std::nullopt;

// Sets the name and meta that the frame for no rows must carry too, so a case lists just its
// fields, in the order the builder has to give them.
host::Frame Categorical(std::vector<host::Field> fields) {
  host::Frame f;
  f.name = "categorical";
  f.meta = host::FrameMeta{"numeric-wide", {0, 0}};
  f.fields = std::move(fields);
  return f;
}

// Passing nullopt means no labels at all, the form for rows without text columns. That differs
// from a label whose value is "", which stays in the map even though the name skips it.
host::Field Category(std::string name, host::FloatColumn values,
                     std::optional<host::Labels> labels) {
  host::Field f = host::Field::Float(name, std::move(values));
  f.labels = std::move(labels);
  f.config = host::FieldConfig{name};
  return f;
}

// Fields come by value column first, then by row, so both "avg" fields stand before the "cnt"
// ones. In " a  avg" the raw cell " a " keeps its spaces and the joining space makes two. With an
// empty host the column name stands in for the category and is then appended again: "avg avg".
TEST(BuildCategoricalNumericFrameTest, Frames) {
  struct Case {
    const char* name;
    LogRows rows;
    host::Frame want;
  };
  Case cases[] = {
      {"no rows", LogRows(), Categorical({})},
      {"no text columns: one field per value column with every row",
       LogRows::FromPairs({
           {{"cnt", "1"}, {"avg", "2.5"}},
           {{"cnt", ""}, {"avg", "3"}},
           {{"cnt", "null"}},
       }),
       Categorical({
           Category("avg", {2.5, 3, kNull}, std::nullopt),
           Category("cnt", {1, kNull, kNull}, std::nullopt),
       })},
      {"a field per row with a value; null values give none",
       LogRows::FromPairs({
           {{"host", "a"}, {"cnt", "1"}},
           {{"host", "b"}, {"cnt", ""}},
           {{"host", "c"}, {"cnt", " 3 "}},
           {{"host", "a"}, {"cnt", "4"}},
       }),
       Categorical({
           Category("a", {1}, host::Labels{{"host", "a"}}),
           Category("c", {3}, host::Labels{{"host", "c"}}),
           Category("a", {4}, host::Labels{{"host", "a"}}),
       })},
      {"two text columns: name=value parts, empty values skipped but labelled",
       LogRows::FromPairs({
           {{"level", "error"}, {"host", "a"}, {"cnt", "5"}},
           {{"host", "a"}, {"level", ""}, {"cnt", "6"}},
           {{"cnt", "7"}},
       }),
       Categorical({
           Category("host=a level=error", {5}, host::Labels{{"host", "a"}, {"level", "error"}}),
           Category("host=a", {6}, host::Labels{{"host", "a"}, {"level", ""}}),
           Category("cnt", {7}, host::Labels{{"host", ""}, {"level", ""}}),
       })},
      {"two value columns add the column name; labels stay raw",
       LogRows::FromPairs({
           {{"host", " a "}, {"cnt", "1"}, {"avg", "2"}},
           {{"host", ""}, {"cnt", "3"}, {"avg", "4"}},
       }),
       Categorical({
           Category(" a  avg", {2}, host::Labels{{"host", " a "}}),
           Category("avg avg", {4}, host::Labels{{"host", ""}}),
           Category(" a  cnt", {1}, host::Labels{{"host", " a "}}),
           Category("cnt cnt", {3}, host::Labels{{"host", ""}}),
       })},
      {"reserved time columns and __source__ are never categories or values",
       LogRows::FromPairs({
           {{"time", "2024-01-01T00:00:00Z"}, {"__source__", "s"}, {"host", "a"}, {"cnt", "1"}},
       }),
       Categorical({Category("a", {1}, host::Labels{{"host", "a"}})})},
  };
  for (Case& c : cases) {
    base::Result<host::Frame> got = buildCategoricalNumericFrame(c.rows);
    ASSERT_THAT(got, IsOk()) << c.name;
    EXPECT_EQ(DumpFrame(*got), DumpFrame(c.want)) << c.name;
  }
}

TEST(BuildCategoricalNumericFrameTest, NoValueColumnFails) {
  const char* kWant =
      "categorical format requires at least one string category column and one numeric value "
      "column";
  EXPECT_THAT(buildCategoricalNumericFrame(LogRows::FromPairs({{{"host", "a"}}})),
              HasErrorText(kWant));
  // The "time" cell would read as a number, but reserved time columns are no candidates, so there
  // is still no value column.
  EXPECT_THAT(buildCategoricalNumericFrame(LogRows::FromPairs({{{"time", "1"}, {"host", "a"}}})),
              HasErrorText(kWant));
  // One row without cells is an error, unlike no rows at all, which give a frame without fields.
  EXPECT_THAT(buildCategoricalNumericFrame(LogRows::FromPairs({{}})), HasErrorText(kWant));
}

TEST(CategoryFieldNameTest, Names) {
  struct Case {
    host::Labels labels;
    const char* value_col;
    bool include;
    const char* want;
  };
  // The number of labels, not of non-empty values, decides on the "name=" prefix: an empty "level"
  // beside host "a" gives "host=a", while "host" alone gives "a".
  const Case cases[] = {
      {{}, "cnt", false, "cnt"},
      {{}, "cnt", true, "cnt cnt"},
      {{{"host", "a"}}, "cnt", false, "a"},
      {{{"host", ""}}, "cnt", false, "cnt"},
      {{{"host", "a"}}, "cnt", true, "a cnt"},
      {{{"level", "error"}, {"host", "a"}}, "cnt", false, "host=a level=error"},
      {{{"level", ""}, {"host", "a"}}, "cnt", false, "host=a"},
      {{{"level", ""}, {"host", ""}}, "cnt", true, "cnt cnt"},
      {{{"b", "2"}, {"B", "1"}, {"a", "3"}}, "v", false, "B=1 a=3 b=2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(categoryFieldName(c.labels, c.value_col, c.include), c.want) << c.want;
  }
}

TEST(CategoryLabelsTest, RawCellsAndEmptyForAbsent) {
  LogRows rows = LogRows::FromPairs({{{"host", " a "}, {"x", "1"}}});
  // Only the columns asked for become labels, so "x" is left out. An absent "level" gets "", the
  // same as an empty cell.
  EXPECT_EQ(categoryLabels(rows[0], {"host", "level"}),
            (host::Labels{{"host", " a "}, {"level", ""}}));
  // Byte order puts upper case first: "B" is 0x42 and "a" is 0x61.
  EXPECT_EQ(sortedLabelKeys({{"b", ""}, {"B", ""}, {"a", ""}}),
            (std::vector<std::string>{"B", "a", "b"}));
}

}  // namespace
}  // namespace plugin
