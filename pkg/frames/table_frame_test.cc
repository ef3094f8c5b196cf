#include "pkg/frames/table_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/error_matchers.h"
#include "pkg/frames/frame_testing.h"

namespace plugin {
namespace {

using base::IsOk;
using testing_internal::DumpFrame;

base::Instant T(int64_t seconds, int32_t nanos = 0) { return base::Instant{seconds, nanos}; }
const base::Instant kZero = base::Instant::YearOneZero();

host::Frame TableFrame(std::vector<host::Field> fields) {
  host::Frame f;
  f.name = "table";
  f.meta = host::FrameMeta{"table", {0, 0}};
  f.fields = std::move(fields);
  return f;
}

struct FrameCase {
  const char* name;
  LogRows rows;
  host::Frame want;
};

// Calls fn(case) for each case of rows and the frame they give.
template <typename Fn>
void ForEachFrameCase(Fn&& fn) {
  FrameCase cases[] = {
      {"no rows", LogRows(), TableFrame({})},
      {"empty first row gives no fields", LogRows::FromPairs({{}, {{"a", "1"}}}), TableFrame({})},
      {"time, text and number columns in byte order",
       LogRows::FromPairs({
           {{"time", "1700000000"}, {"level", "info"}, {"cost", "1.5"}},
           {{"time", "1700000060"}, {"level", " warn "}, {"cost", ""}},
           {{"time", ""}, {"level", "x"}, {"cost", " 2 "}},
       }),
       TableFrame({
           host::Field::Float("cost", {1.5, std::nullopt, 2}),
           host::Field::String("level", {"info", " warn ", "x"}),
           host::Field::Time("time", {T(1700000000), T(1700000060), kZero}),
       })},
      {"time cells in mixed forms, around spaces and quotes",
       LogRows::FromPairs({
           {{"time_sec", "2024-01-01T00:00:00Z"}},
           {{"time_sec", " 2024-03-05T10:20:30.5Z\t"}},
           {{"time_sec", "1700000000123"}},
           {{"time_sec", "'1700000000'"}},
           {{"time_sec", "null"}},
           {},
       }),
       TableFrame(
           {host::Field::Time("time", {T(1704067200), T(1709634030, 500000000),
                                       T(1700000000, 123000000), T(1700000000), kZero, kZero})})},
      {"reserved column of only empty cells is text",
       LogRows::FromPairs({{{"time", ""}}, {{"time", "null"}}}),
       TableFrame({host::Field::String("time", {"", "null"})})},
      {"reserved column with an unreadable cell is text",
       LogRows::FromPairs({{{"timestamp", "2024-01-01T00:00:00Z"}}, {{"timestamp", "soon"}}}),
       TableFrame({host::Field::String("timestamp", {"2024-01-01T00:00:00Z", "soon"})})},
      {"epoch seconds in exponent notation make a float field named time",
       LogRows::FromPairs({{{"time", "1.7e+09"}}, {{"time", "1.700000001e+09"}}}),
       TableFrame({host::Field::Float("time", {1.7e9, 1.700000001e9})})},
      {"only reserved names become time fields",
       LogRows::FromPairs({{{"date", "2024-01-01T00:00:00Z"}, {"Time", "2024-01-01T00:00:00Z"}}}),
       TableFrame({
           host::Field::String("Time", {"2024-01-01T00:00:00Z"}),
           host::Field::String("date", {"2024-01-01T00:00:00Z"}),
       })},
      {"two timestamp columns: both named time, _timestamp_ first",
       LogRows::FromPairs({{{"timestamp", "1700000000"}, {"_timestamp_", "1700000001"}}}),
       TableFrame({
           host::Field::Time("time", {T(1700000001)}),
           host::Field::Time("time", {T(1700000000)}),
       })},
      {"later columns and __source__ give no field; missing cells read empty",
       LogRows::FromPairs({
           {{"__source__", "10.0.0.1"}, {"msg", "a"}, {"n", "1"}},
           {{"extra", "z"}},
           {{"msg", "c"}, {"n", "null"}, {"__source__", "x"}},
       }),
       TableFrame({
           host::Field::String("msg", {"a", "", "c"}),
           host::Field::Float("n", {1, std::nullopt, std::nullopt}),
       })},
  };
  for (FrameCase& c : cases) fn(c);
}

TEST(BuildTableFrameTest, Frames) {
  ForEachFrameCase([](const FrameCase& c) {
    base::Result<host::Frame> got = buildTableFrame(c.rows);
    ASSERT_THAT(got, IsOk()) << c.name;
    EXPECT_EQ(DumpFrame(*got), DumpFrame(c.want)) << c.name;
  });
}

// Large answers are read in slices of rows, and their columns on two threads; a column's class
// is decided over all of its slices.
constexpr int kManyRows = 10000;

LogRows ManySliceRows() {
  LogRows rows;
  for (int i = 0; i < kManyRows; ++i) {
    rows.StartRow();
    rows.AddCell("n", std::to_string(i));
    rows.AddCell("late_text", i == 9000 ? "oops" : std::to_string(i));  // no number, late
    if (i % 2 == 0) rows.AddCell("time", std::to_string(1700000000 + i));
    // Reserved names whose cells stop reading as times far down: numbers, then texts.
    rows.AddCell("timestamp", i == 9000 ? "1.5e3" : std::to_string(i));
    rows.AddCell("time_sec", i == 9000 ? "later" : std::to_string(i));
    rows.AddCell("word", "w" + std::to_string(i));  // texts from the first slice on
  }
  return rows;
}

TEST(BuildTableFrameTest, ColumnsSpanningManySlices) {
  const int kRows = kManyRows;
  LogRows rows = ManySliceRows();
  base::Result<host::Frame> got = buildTableFrame(rows);
  ASSERT_THAT(got, IsOk());
  ASSERT_EQ(got->fields.size(), 6u);
  const host::Field& late = got->fields[0];
  ASSERT_EQ(late.name, "late_text");
  ASSERT_EQ(late.type(), host::FieldType::kString);
  const host::Field& n = got->fields[1];
  ASSERT_EQ(n.type(), host::FieldType::kNullableFloat64);
  const host::Field& t = got->fields[2];
  ASSERT_EQ(t.type(), host::FieldType::kTime);
  const host::Field& sec = got->fields[3];
  ASSERT_EQ(sec.name, "time_sec");
  ASSERT_EQ(sec.type(), host::FieldType::kString);
  const host::Field& stamp = got->fields[4];
  ASSERT_EQ(stamp.name, "timestamp");
  ASSERT_EQ(stamp.type(), host::FieldType::kNullableFloat64);
  const host::Field& word = got->fields[5];
  ASSERT_EQ(word.type(), host::FieldType::kString);
  for (int i : {0, 1, 4095, 4096, 4097, 8191, 8192, 9000, kRows - 1}) {
    EXPECT_EQ(late.strings()[i], i == 9000 ? "oops" : std::to_string(i)) << i;
    EXPECT_EQ(n.floats()[i], i) << i;
    EXPECT_EQ(t.times()[i], i % 2 == 0 ? T(1700000000 + i) : kZero) << i;
    EXPECT_EQ(sec.strings()[i], i == 9000 ? "later" : std::to_string(i)) << i;
    EXPECT_EQ(stamp.floats()[i], i == 9000 ? 1500.0 : i) << i;
    EXPECT_EQ(word.strings()[i], "w" + std::to_string(i)) << i;
  }
}

// Rows watched while they are built (copied row by row from `source` into rows that grow
// meanwhile), in runs of the given lengths taken in turn, each told with `expected` as the
// estimate of the final count; the rows after the last whole run are left to Finish.
host::Frame BuiltWhileWatched(const LogRows& source, const std::vector<size_t>& runs,
                              size_t expected) {
  TableFrameBuilder builder;
  LogRows rows;
  size_t watched = 0, run = 0;
  for (LogRow row : source) {
    rows.StartRow();
    for (LogRow::Cell cell : row) rows.AddCell(cell.name, cell.text);
    if (rows.size() - watched == runs[run]) {
      builder.OnRows(rows, watched, runs[run], std::max(expected, rows.size()));
      watched = rows.size();
      run = (run + 1) % runs.size();
    }
  }
  base::Result<host::Frame> frame = builder.Finish(rows);
  EXPECT_THAT(frame, IsOk());
  return frame.ok() ? std::move(frame).value() : host::Frame();
}

// The frame built while the rows are read (its columns on a thread of the builder's own once
// the answer looks large) is the frame of the rows built at once, whatever the runs and however
// far off the estimate of the final count.
TEST(TableFrameBuilderTest, FrameBuiltWhileRowsArriveIsTheFrameOfTheRows) {
  struct Watch {
    const char* name;
    std::vector<size_t> runs;
    size_t expected;
  } watches[] = {
      {"runs of 4096, count known", {4096}, kManyRows},
      {"uneven runs, count underestimated", {1, 1023, 3000, 5000}, 8192},
      {"single rows, count overestimated", {1}, 1000000},
      {"small answer: read in Finish", {100}, 100},
  };
  LogRows many = ManySliceRows();
  const std::string many_want = DumpFrame(*buildTableFrame(many));
  for (const Watch& w : watches) {
    EXPECT_EQ(DumpFrame(BuiltWhileWatched(many, w.runs, w.expected)), many_want) << w.name;
    ForEachFrameCase([&](const FrameCase& c) {
      EXPECT_EQ(DumpFrame(BuiltWhileWatched(c.rows, w.runs, w.expected)), DumpFrame(c.want))
          << w.name << ": " << c.name;
    });
  }
}

// The threads of this process.
size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

// A search that fails half-way never reaches Finish: the builder's thread ends with it.
// A builder left unfinished, or told that its rows are dropped, ends its reading thread; told
// so, it then builds another answer's frame as a new builder would.
TEST(TableFrameBuilderTest, BuilderLeftUnfinishedOrDroppedEndsItsThread) {
  LogRows source = ManySliceRows();
  const size_t threads = ThreadCount();
  for (bool dropped : {false, true}) {
    for (size_t stop : {size_t{1}, size_t{4096}, size_t{9999}}) {
      TableFrameBuilder builder;
      {
        LogRows rows;
        for (size_t i = 0; i < stop; ++i) {
          rows.StartRow();
          for (LogRow::Cell cell : source[i]) rows.AddCell(cell.name, cell.text);
          builder.OnRows(rows, i, 1, 100000);
        }
        EXPECT_EQ(ThreadCount(), threads + 1) << stop;  // its reading thread
        if (!dropped) continue;
        builder.OnRowsDropped();
        EXPECT_EQ(ThreadCount(), threads) << stop;
      }
      if (dropped) {
        LogRows other = LogRows::FromPairs({{{"a", "1"}, {"b", "x"}}, {{"b", "y"}}});
        base::Result<host::Frame> frame = builder.Finish(other);
        ASSERT_THAT(frame, base::IsOk());
        EXPECT_EQ(DumpFrame(*frame), DumpFrame(*buildTableFrame(other))) << stop;
      }
    }
    EXPECT_EQ(ThreadCount(), threads) << dropped;
  }
}

}  // namespace
}  // namespace plugin
