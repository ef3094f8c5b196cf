#include "pkg/frames/time_series_frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/error_matchers.h"
#include "host/data/long_to_wide.h"
#include "pkg/frames/columns.h"
#include "pkg/frames/frame_testing.h"
#include "pkg/timecell/timestamp.h"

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

struct FramesCase {
  const char* name;
  LogRows rows;
  host::Frame want;
};

// Small answers and the frames they give, for every way of building them.
void ForEachFramesCase(const std::function<void(const FramesCase&)>& check) {
  FramesCase cases[] = {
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
      {"rows in time order: a series is null at the instants it misses",
       LogRows::FromPairs({
           {{"time", "1700000000"}, {"host", "a"}, {"cnt", "1"}},
           {{"time", "1700000000"}, {"host", "b"}, {"cnt", "2"}},
           {{"time", "1700000060"}, {"host", "b"}, {"cnt", "4"}},
           {{"time", "1700000120"}, {"host", "c"}, {"cnt", "6"}},
           {{"time", "1700000120"}, {"host", "a"}, {"cnt", "5"}},
       }),
       Series({
           host::Field::Time("time", {T(1700000000), T(1700000060), T(1700000120)}),
           Labelled(host::Field::Float("cnt", {1, kNull, 5}), {{"host", "a"}}),
           Labelled(host::Field::Float("cnt", {2, 4, kNull}), {{"host", "b"}}),
           Labelled(host::Field::Float("cnt", {kNull, kNull, 6}), {{"host", "c"}}),
       })},
      {"a column empty in the earliest row is a label while it stays empty, a value column "
       "once it holds a number",
       LogRows::FromPairs({
           {{"time", "1700000000"}, {"cnt", "1"}, {"note", ""}, {"late", " "}},
           {{"time", "1700000060"}, {"cnt", "2"}, {"note", "null"}, {"late", "7"}},
       }),
       Series({
           host::Field::Time("time", {T(1700000000), T(1700000060)}),
           Labelled(host::Field::Float("cnt", {1, kNull}), {{"note", ""}}),
           Labelled(host::Field::Float("cnt", {kNull, 2}), {{"note", "null"}}),
           Labelled(host::Field::Float("late", {kNull, kNull}), {{"note", ""}}),
           Labelled(host::Field::Float("late", {kNull, 7}), {{"note", "null"}}),
       })},
      {"_timestamp_ as the only time column; the field is still named time",
       LogRows::FromPairs({{{"_timestamp_", "1700000000"}, {"cnt", "1"}}}),
       Series({
           host::Field::Time("time", {T(1700000000)}),
           host::Field::Float("cnt", {1}),
       })},
  };
  for (const FramesCase& c : cases) check(c);
}

TEST(BuildTimeSeriesFramesTest, Frames) {
  ForEachFramesCase([](const FramesCase& c) {
    base::Result<std::vector<host::Frame>> got = buildTimeSeriesFrames(c.rows);
    ASSERT_THAT(got, IsOk()) << c.name;
    ASSERT_EQ(got->size(), 1u) << c.name;
    EXPECT_EQ(DumpFrame((*got)[0]), DumpFrame(c.want)) << c.name;
  });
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

// ---- Large answers: read in slices, and while they arrive on a thread of the builder's ----

// The frame by the rules step by step: a sorted copy of the rows, its columns inferred from its
// earliest row, the long frame, then its wide form. The builder reads rows that come in time
// order once, as they come, without a long frame; this is what it must give all the same.
base::Result<host::Frame> ReferenceFrame(const LogRows& rows) {
  LogRows sorted = rows.Clone();
  sortLogs(sorted, "time");
  const std::vector<std::string> values = inferNumericColumns(sorted, "time");
  const std::vector<std::string> labels = inferStringColumns(sorted, "time");
  if (values.empty()) {
    return base::MakeError("time series format requires at least one numeric value column");
  }
  host::Frame long_frame;
  long_frame.name = "time_series";
  host::TimeColumn times;
  for (LogRow row : sorted) {
    base::Result<base::Instant> t = parseTimestamp(row.Get("time"));
    if (!t.ok()) {
      return base::Wrap(t.error(), "time column \"time\" must contain a supported timestamp");
    }
    times.push_back(*t);
  }
  long_frame.fields.push_back(host::Field::Time("time", std::move(times)));
  for (const std::string& name : labels) {
    host::StringColumn texts;
    for (LogRow row : sorted) texts.push_back(row.Get(name));
    long_frame.fields.push_back(host::Field::String(name, std::move(texts)));
  }
  for (const std::string& name : values) {
    host::FloatColumn numbers;
    for (LogRow row : sorted) numbers.push_back(parseOptionalFloat(row.Get(name)));
    long_frame.fields.push_back(host::Field::Float(name, std::move(numbers)));
  }
  if (labels.empty()) {
    long_frame.meta = host::FrameMeta{"timeseries-wide", {0, 0}};
    return long_frame;
  }
  return host::LongToWide(long_frame);
}

using Cells = std::vector<std::pair<std::string, std::string>>;

// kManyRows rows (three slices) in time order, eight to an instant: hosts a to d and regions eu
// and us (each pair once an instant), the values cnt and avg (avg empty in every seventh row,
// the first included); `change` edits each row's cells before they are added.
constexpr int kManyRows = 3000;
LogRows ManyRows(const std::function<void(int, Cells&)>& change) {
  LogRows rows;
  for (int i = 0; i < kManyRows; ++i) {
    Cells cells = {{"time", std::to_string(1700000000 + i / 8 * 10)},
                   {"host", std::string(1, static_cast<char>('a' + i % 4))},
                   {"region", i / 4 % 2 == 0 ? "eu" : "us"},
                   {"cnt", std::to_string(i)},
                   {"avg", i % 7 == 0 ? "" : std::to_string(i % 100) + ".5"}};
    change(i, cells);
    rows.StartRow();
    for (const auto& [name, text] : cells) rows.AddCell(name, text);
  }
  return rows;
}

void Erase(Cells& cells, const std::string& name) {
  cells.erase(std::remove_if(cells.begin(), cells.end(), [&](auto& c) { return c.first == name; }),
              cells.end());
}
void Set(Cells& cells, const std::string& name, std::string text) {
  Erase(cells, name);
  cells.emplace_back(name, std::move(text));
}

struct ManyCase {
  const char* name;
  std::function<void(int, Cells&)> change;
};
// Answers read in order to the end, and answers whose order or columns prove otherwise far down,
// in the third slice (they are sorted and read again).
const ManyCase kManyCases[] = {
    {"in time order, two label columns", [](int, Cells&) {}},
    {"one label column: rows of an instant and host overlap, the last one's values win, nulls "
     "included",
     [](int, Cells& c) { Erase(c, "region"); }},
    {"no label column: the long frame",
     [](int, Cells& c) {
       Erase(c, "host");
       Erase(c, "region");
     }},
    {"time cells in several forms",
     [](int i, Cells& c) {
       if (i % 3 == 1) Set(c, "time", " \"" + std::to_string(1700000000 + i / 8 * 10) + "\" ");
       if (i % 3 == 2) Set(c, "time", std::to_string(1700000000 + i / 8 * 10) + "000");
     }},
    {"a column empty throughout is a label",
     [](int i, Cells& c) {
       Set(c, "note", i % 3 == 0 ? "" : i % 3 == 1 ? "null" : " ");
     }},
    {"a column only later rows hold is in no field",
     [](int i, Cells& c) {
       if (i >= 10) Set(c, "extra", "1");
     }},
    {"rows out of time order far down",
     [](int i, Cells& c) {
       if (i == 2500) Set(c, "time", "1700000000");
     }},
    {"the earliest row is not the first: its columns are the frame's",
     [](int i, Cells& c) {
       if (i == 0) {
         Set(c, "time", "1800000000");
         Set(c, "first_only", "5");
       }
     }},
    {"a value column with text far down is a label",
     [](int i, Cells& c) { Set(c, "level", i == 2500 ? "n/a" : std::to_string(i % 3)); }},
    {"a column empty at first and numbers later is a value column",
     [](int i, Cells& c) { Set(c, "late", i < 1500 ? "" : std::to_string(i)); }},
    {"a time cell no reader accepts far down",
     [](int i, Cells& c) {
       if (i == 2500) Set(c, "time", "soon");
     }},
    {"a row without its time cell far down",
     [](int i, Cells& c) {
       if (i == 2500) Erase(c, "time");
     }},
    {"no value column", [](int, Cells& c) { Erase(c, "cnt"), Erase(c, "avg"); }},
};

// The builder's frame, or the error's text.
std::string Dump(const base::Result<host::Frame>& frame) {
  return frame.ok() ? DumpFrame(*frame) : "error: " + frame.error().ToString();
}
std::string Dump(base::Result<std::vector<host::Frame>> frames) {
  if (!frames.ok()) return "error: " + frames.error().ToString();
  EXPECT_EQ(frames->size(), 1u);
  return DumpFrame(frames->at(0));
}

// Each of kManyCases' rows, with their reference frame's dump (made once: both take a while).
struct ManyAnswer {
  const char* name;
  LogRows rows;
  std::string want;
};
const std::vector<ManyAnswer>& ManyAnswers() {
  static const std::vector<ManyAnswer>* answers = [] {
    auto* v = new std::vector<ManyAnswer>();
    for (const ManyCase& c : kManyCases) {
      LogRows rows = ManyRows(c.change);
      std::string want = Dump(ReferenceFrame(rows));
      v->push_back({c.name, std::move(rows), std::move(want)});
    }
    return v;
  }();
  return *answers;
}

TEST(BuildTimeSeriesFramesTest, ManyRowsGiveTheFrameOfTheRules) {
  for (const ManyAnswer& a : ManyAnswers()) {
    EXPECT_EQ(Dump(buildTimeSeriesFrames(a.rows)), a.want) << a.name;
  }
}

// Rows watched while they are built (copied row by row from `source` into rows that grow
// meanwhile), in runs of the given lengths taken in turn, each told with `expected` as the
// estimate of the final count; the rows after the last whole run are left to Finish.
base::Result<std::vector<host::Frame>> BuiltWhileWatched(const LogRows& source,
                                                         const std::vector<size_t>& runs,
                                                         size_t expected) {
  TimeSeriesFramesBuilder builder;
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
  return builder.Finish(rows);
}

// The frames built while the rows are read (on a thread of the builder's own once the answer
// looks large) are the frames of the rows built at once, whatever the runs and however far off
// the estimate of the final count.
TEST(TimeSeriesFramesBuilderTest, FramesBuiltWhileRowsArriveAreTheFramesOfTheRows) {
  struct Watch {
    const char* name;
    std::vector<size_t> runs;
    size_t expected;
  } watches[] = {
      {"runs of 1000, count overestimated", {1000}, 10000},
      {"uneven runs, count underestimated", {1, 1023, 700, 900}, 8192},
      {"single rows, count far overestimated", {1}, 1000000},
      {"small answer: read in Finish", {100}, 100},
  };
  for (const ManyAnswer& a : ManyAnswers()) {
    for (const Watch& w : watches) {
      EXPECT_EQ(Dump(BuiltWhileWatched(a.rows, w.runs, w.expected)), a.want)
          << w.name << ": " << a.name;
    }
  }
  for (const Watch& w : watches) {
    ForEachFramesCase([&](const FramesCase& c) {
      EXPECT_EQ(Dump(BuiltWhileWatched(c.rows, w.runs, w.expected)), DumpFrame(c.want))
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

// A search that fails half-way never reaches Finish: the builder's thread ends with it. A
// builder left unfinished, or told that its rows are dropped, ends its reading thread; told so,
// it then builds another answer's frames as a new builder would.
TEST(TimeSeriesFramesBuilderTest, BuilderLeftUnfinishedOrDroppedEndsItsThread) {
  // Rows the reading thread reads to the end (told one at a time, the first one is the slice
  // that classes the columns: it holds every value).
  LogRows source = ManyRows([](int i, Cells& c) {
    if (i == 0) Set(c, "avg", "1");
  });
  const size_t threads = ThreadCount();
  for (bool dropped : {false, true}) {
    for (size_t stop : {size_t{1}, size_t{1024}, size_t{kManyRows - 1}}) {
      TimeSeriesFramesBuilder builder;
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
        LogRows other = LogRows::FromPairs({{{"time", "1"}, {"a", "1"}, {"b", "x"}}});
        EXPECT_EQ(Dump(builder.Finish(other)), Dump(buildTimeSeriesFrames(other))) << stop;
      }
    }
    EXPECT_EQ(ThreadCount(), threads) << dropped;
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
