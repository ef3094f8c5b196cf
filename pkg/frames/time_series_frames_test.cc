#include "pkg/frames/time_series_frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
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

base::Instant T(int64_t seconds, int32_t nanos = 0) { return base::Instant{seconds, nanos}; }

host::Frame Series(std::vector<host::Field> fields) {
  host::Frame f;
  f.name = "time_series";
  f.meta = host::FrameMeta{"timeseries-wide", {0, 0}};
  f.fields = std::move(fields);
  return f;
}

host::Field Labelled(host::Field f, host::Labels labels) {
  f.labels = std::move(labels);
  return f;
}

constexpr std::optional<double> kNull = std::nullopt;

TEST(BuildTimeSeriesFramesTest, NoRowsGiveOneBareFrame) {
  base::Result<std::vector<host::Frame>> got = buildTimeSeriesFrames(LogRows());
  ASSERT_THAT(got, IsOk());
  ASSERT_EQ(got->size(), 1u);
  host::Frame want;
  want.name = "time_series";
  EXPECT_EQ(DumpFrame((*got)[0]), DumpFrame(want));
}

TEST(BuildTimeSeriesFramesTest, Frames) {
  struct Case {
    const char* name;
    LogRows rows;
    host::Frame want;
  };
  Case cases[] = {
      {"no labels: the sorted long frame, equal instants stay separate rows",
       LogRows::FromPairs({
           {{"time", "1700000060"}, {"cnt", "3"}, {"avg_ms", "1.5"}},
           {{"time", "1700000000"}, {"cnt", "1"}, {"avg_ms", ""}},
           {{"time", "1700000060"}, {"cnt", "4"}, {"avg_ms", "2.5"}},
       }),
       Series({
           host::Field::Time("time", {T(1700000000), T(1700000060), T(1700000060)}),
           host::Field::Float("avg_ms", {kNull, 1.5, 2.5}),
           host::Field::Float("cnt", {1, 3, 4}),
       })},
      {"mixed time forms are sorted by the instants they mean",
       LogRows::FromPairs({
           {{"time", "2023-11-14T22:13:21Z"}, {"v", "2"}},
           {{"time", "1700000002000"}, {"v", "3"}},
           {{"time", " \"1700000000\" "}, {"v", "1"}},
       }),
       Series({
           host::Field::Time("time", {T(1700000000), T(1700000001), T(1700000002)}),
           host::Field::Float("v", {1, 2, 3}),
       })},
      {"one label: a series per host, null where a host has no row",
       LogRows::FromPairs({
           {{"time", "1700000060"}, {"host", "b"}, {"cnt", "4"}},
           {{"time", "1700000000"}, {"host", "a"}, {"cnt", "1"}},
           {{"time", "1700000000"}, {"host", "b"}, {"cnt", "2"}},
       }),
       Series({
           host::Field::Time("time", {T(1700000000), T(1700000060)}),
           Labelled(host::Field::Float("cnt", {1, kNull}), {{"host", "a"}}),
           Labelled(host::Field::Float("cnt", {2, 4}), {{"host", "b"}}),
       })},
      {"two value columns: by name, then by label values",
       LogRows::FromPairs({
           {{"time", "1700000000"}, {"host", "b"}, {"cnt", "1"}, {"avg", "10"}},
           {{"time", "1700000000"}, {"host", "a"}, {"cnt", "2"}, {"avg", "20"}},
       }),
       Series({
           host::Field::Time("time", {T(1700000000)}),
           Labelled(host::Field::Float("avg", {20}), {{"host", "a"}}),
           Labelled(host::Field::Float("avg", {10}), {{"host", "b"}}),
           Labelled(host::Field::Float("cnt", {2}), {{"host", "a"}}),
           Labelled(host::Field::Float("cnt", {1}), {{"host", "b"}}),
       })},
      {"label cells stay untrimmed, a missing one is the empty value; the last row of an "
       "instant and combination gives all values, nulls included",
       LogRows::FromPairs({
           {{"time", "1700000000"}, {"host", " a "}, {"cnt", "1"}, {"avg", "5"}},
           {{"time", "1700000000"}, {"cnt", "2"}},
           {{"time", "1700000000"}, {"host", " a "}, {"cnt", "3"}, {"avg", ""}},
       }),
       Series({
           host::Field::Time("time", {T(1700000000)}),
           Labelled(host::Field::Float("avg", {kNull}), {{"host", ""}}),
           Labelled(host::Field::Float("avg", {kNull}), {{"host", " a "}}),
           Labelled(host::Field::Float("cnt", {2}), {{"host", ""}}),
           Labelled(host::Field::Float("cnt", {3}), {{"host", " a "}}),
       })},
      {"columns come from the earliest row, not the service's first row",
       LogRows::FromPairs({
           {{"time", "1700000060"}, {"cnt", "2"}, {"extra", "9"}, {"host", "a"}},
           {{"time", "1700000000"}, {"cnt", "1"}},
       }),
       Series({
           host::Field::Time("time", {T(1700000000), T(1700000060)}),
           host::Field::Float("cnt", {1, 2}),
       })},
      {"time is preferred; the other reserved columns are neither labels nor values",
       LogRows::FromPairs({
           {{"timestamp", "x"}, {"time_sec", "1"}, {"time", "1700000000"}, {"cnt", "1"}},
       }),
       Series({
           host::Field::Time("time", {T(1700000000)}),
           host::Field::Float("cnt", {1}),
       })},
      {"_timestamp_ as the only time column; the field is still named time",
       LogRows::FromPairs({{{"_timestamp_", "1700000000"}, {"cnt", "1"}}}),
       Series({
           host::Field::Time("time", {T(1700000000)}),
           host::Field::Float("cnt", {1}),
       })},
  };
  for (Case& c : cases) {
    base::Result<std::vector<host::Frame>> got = buildTimeSeriesFrames(c.rows);
    ASSERT_THAT(got, IsOk()) << c.name;
    ASSERT_EQ(got->size(), 1u) << c.name;
    EXPECT_EQ(DumpFrame((*got)[0]), DumpFrame(c.want)) << c.name;
  }
}

TEST(BuildTimeSeriesFramesTest, Errors) {
  struct Case {
    LogRows rows;
    const char* want;
  };
  Case cases[] = {
      {LogRows::FromPairs({{{"date", "2024-01-01T00:00:00Z"}, {"cnt", "1"}}}),
       "time series format requires a time column named \"time\", \"time_sec\", \"timestamp\", "
       "or \"_timestamp_\"; for Orva use: select __time__ as time, ..."},
      {LogRows::FromPairs({{{"cnt", "1"}}, {{"time", "1700000000"}, {"cnt", "2"}}}),
       "time series format requires a time column named \"time\", \"time_sec\", \"timestamp\", "
       "or \"_timestamp_\"; for Orva use: select __time__ as time, ..."},
      {LogRows::FromPairs({{{"time", "1700000000"}, {"level", "info"}}}),
       "time series format requires at least one numeric value column"},
      {LogRows::FromPairs({{{"time", "1700000000"}, {"cnt", "1"}}, {{"time", ""}, {"cnt", "2"}}}),
       "time column \"time\" must contain a supported timestamp: timestamp column is empty"},
      {LogRows::FromPairs({{{"time_sec", "1700000000"}, {"cnt", "1"}}, {{"cnt", "2"}}}),
       "time column \"time_sec\" must contain a supported timestamp: timestamp column is empty"},
      {LogRows::FromPairs({{{"time", "1.7e+09"}, {"cnt", "1"}}}),
       "time column \"time\" must contain a supported timestamp: unsupported timestamp format "
       "\"1.7e+09\""},
      // The value check comes before the time cells are read.
      {LogRows::FromPairs({{{"time", "bad"}, {"level", "info"}}}),
       "time series format requires at least one numeric value column"},
  };
  for (Case& c : cases) {
    EXPECT_THAT(buildTimeSeriesFrames(c.rows), HasErrorText(c.want)) << c.want;
  }
}

TEST(FindTimeColumnTest, FirstReservedNameOfTheFirstRow) {
  EXPECT_EQ(findTimeColumn(LogRows()), std::nullopt);
  EXPECT_EQ(findTimeColumn(LogRows::FromPairs({{{"_timestamp_", ""}, {"timestamp", "1"}}})),
            "timestamp");
  EXPECT_EQ(findTimeColumn(LogRows::FromPairs({{{"time_sec", ""}}})), "time_sec");
  EXPECT_EQ(findTimeColumn(LogRows::FromPairs({{{"Time", "1"}}, {{"time", "1"}}})), std::nullopt);
}

TEST(SortLogsTest, ByInstantElseByRawText) {
  LogRows rows = LogRows::FromPairs({
      {{"time", "2023-11-14T22:13:22Z"}, {"id", "c"}},
      {{"time", "1700000001000"}, {"id", "b"}},
      {{"time", "1700000000"}, {"id", "a"}},
  });
  sortLogs(rows, "time");
  EXPECT_EQ(rows[0].Get("id"), "a");
  EXPECT_EQ(rows[1].Get("id"), "b");
  EXPECT_EQ(rows[2].Get("id"), "c");

  LogRows bad = LogRows::FromPairs({{{"time", "zz"}}, {{"time", "aa"}}, {{"time", "mm"}}});
  sortLogs(bad, "time");
  EXPECT_EQ(bad[0].Get("time"), "aa");
  EXPECT_EQ(bad[1].Get("time"), "mm");
  EXPECT_EQ(bad[2].Get("time"), "zz");
}

// Readable and unreadable cells mixed compare inconsistently; the sort must still stay in
// bounds and give back every row once (the sanitizer run checks the bounds).
TEST(SortLogsTest, InconsistentComparisonsStayInBounds) {
  std::mt19937 rng(7);
  LogRows rows;
  const int kRows = 2000;
  for (int i = 0; i < kRows; ++i) {
    rows.StartRow();
    std::string cell = (rng() % 3 == 0) ? "x" + std::to_string(rng() % 100)
                                        : std::to_string(1700000000 + rng() % 1000);
    rows.AddCell("time", cell);
    rows.AddCell("id", std::to_string(i));
  }
  sortLogs(rows, "time");
  std::vector<bool> seen(kRows);
  for (LogRow row : rows) seen[std::stoi(std::string(row.Get("id")))] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kRows);
}

}  // namespace
}  // namespace plugin
