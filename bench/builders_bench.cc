// Frame builders over 100,000 rows of 10 columns: a time column of RFC 3339 texts, four numeric
// columns with some empty cells, and five text columns (host with 10 distinct values, level,
// region, service and method with fewer). Each builder runs alternately with one plain pass
// that reads every cell of every row once, both timed in thread CPU time in the same loop, and
// reports
//   x_plain   builder time / plain-pass time (goal for the table builder: at most 5)
// BM_TimeSeries reads the rows, which come in time order, once (the wide frame filled row by
// row); BM_TimeSeriesNewestFirst gives it the same rows newest first, which it sorts, then makes
// the long frame and converts it with the host's long-to-wide conversion, which
// BM_LongToWideOnly times alone. BM_TimeCellsOnly and BM_NumberCellsOnly time the cell readers
// alone (each time cell once, each numeric cell once), for reading the ratios.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/data/buffer_pool.h"
#include "host/data/long_to_wide.h"
#include "pkg/frames/categorical_frame.h"
#include "pkg/frames/columns.h"
#include "pkg/frames/log_row.h"
#include "pkg/frames/table_frame.h"
#include "pkg/frames/time_series_frames.h"
#include "pkg/timecell/timestamp.h"

namespace {

constexpr int kRows = 100000;

std::string Rfc3339(int64_t seconds, int millis) {
  // 2024-01-01T00:00:00Z plus `seconds` (under a day is enough for this data).
  char buf[40];
  std::snprintf(buf, sizeof buf, "2024-01-01T%02d:%02d:%02d.%03dZ",
                static_cast<int>(seconds / 3600 % 24), static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60), millis);
  return buf;
}

const plugin::LogRows& Rows() {
  static const plugin::LogRows* rows = [] {
    static const char* kLevels[] = {"debug", "info", "warn", "error"};
    static const char* kRegions[] = {"north", "south", "east"};
    static const char* kServices[] = {"api", "web", "db", "cache", "queue"};
    static const char* kMethods[] = {"GET", "POST"};
    auto* r = new plugin::LogRows();
    r->Reserve(kRows, kRows * 10);
    for (int i = 0; i < kRows; ++i) {
      r->StartRow();
      // 60 rows share an instant, so the wide frame has about 1,700 instants.
      r->AddCell("time", Rfc3339(i / 60, (i / 60) % 1000));
      r->AddCell("cnt", i % 7 == 0 ? "" : std::to_string(i % 1000));
      r->AddCell("latency_ms", i % 11 == 0 ? "null" : std::to_string(i % 500) + ".25");
      r->AddCell("bytes", std::to_string(1000000 + i * 37));
      r->AddCell("ratio", i % 13 == 0 ? " " : "0." + std::to_string(i % 97));
      r->AddCell("host", "host-" + std::to_string(i % 10));
      r->AddCell("level", kLevels[i % 4]);
      r->AddCell("region", kRegions[i % 3]);
      r->AddCell("service", kServices[i % 5]);
      r->AddCell("method", kMethods[i % 2]);
    }
    return r;
  }();
  return *rows;
}

// CPU time of this thread: the machine is shared, and wall time would count the other
// processes' turns on the CPU against whichever side of the comparison they interrupt.
double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The baseline: every cell of every row read once.
size_t PlainPass(const plugin::LogRows& rows) {
  size_t sum = 0;
  for (plugin::LogRow row : rows) {
    for (plugin::LogRow::Cell cell : row) {
      sum += cell.text.size();
      if (!cell.text.empty()) sum += static_cast<unsigned char>(cell.text[0]);
    }
  }
  return sum;
}

// The rows of Rows() newest first.
const plugin::LogRows& NewestFirstRows() {
  static const plugin::LogRows* rows = [] {
    auto* r = new plugin::LogRows(Rows().Clone());
    std::vector<uint32_t> order(r->size());
    for (size_t i = 0; i < order.size(); ++i)
      order[i] = static_cast<uint32_t>(order.size() - 1 - i);
    r->Permute(order);
    return r;
  }();
  return *rows;
}

// Runs work(rows) (which builds and drops its result) and the plain pass alternately, and
// reports the ratio of their CPU times. `work` returns false on a failure it has reported.
template <typename Work>
void AgainstPlainPass(benchmark::State& state, Work&& work, const plugin::LogRows& rows = Rows()) {
  double work_s = 0, plain_s = 0;
  for (auto _ : state) {
    const double t0 = ThreadSeconds();
    if (!work(rows)) break;
    const double t1 = ThreadSeconds();
    benchmark::DoNotOptimize(PlainPass(rows));
    const double t2 = ThreadSeconds();
    work_s += t1 - t0;
    plain_s += t2 - t1;
    state.SetIterationTime(t1 - t0);
  }
  if (plain_s > 0) state.counters["x_plain"] = work_s / plain_s;
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PlainPass(benchmark::State& state) {
  AgainstPlainPass(state, [](const plugin::LogRows& rows) {
    benchmark::DoNotOptimize(PlainPass(rows));
    return true;
  });
}
BENCHMARK(BM_PlainPass)->UseManualTime()->Unit(benchmark::kMillisecond);

// Reads the cells of the named columns in one pass over the rows, each cell once, with `read`.
template <typename Read>
void ReadColumns(const plugin::LogRows& rows, std::initializer_list<const char*> names,
                 Read&& read) {
  std::vector<bool> wanted(rows.column_count());
  for (const char* name : names) wanted[*rows.FindColumn(name)] = true;
  for (plugin::LogRow row : rows) {
    for (plugin::LogRow::Cell cell : row) {
      if (wanted[cell.column]) read(cell.text);
    }
  }
}

void BM_TimeCellsOnly(benchmark::State& state) {
  AgainstPlainPass(state, [](const plugin::LogRows& rows) {
    int64_t sum = 0;
    ReadColumns(rows, {"time"}, [&](std::string_view cell) {
      auto t = plugin::parseTimestamp(cell);
      if (t.ok()) sum += t->seconds;
    });
    benchmark::DoNotOptimize(sum);
    return true;
  });
}
BENCHMARK(BM_TimeCellsOnly)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NumberCellsOnly(benchmark::State& state) {
  AgainstPlainPass(state, [](const plugin::LogRows& rows) {
    double sum = 0;
    ReadColumns(rows, {"cnt", "latency_ms", "bytes", "ratio"}, [&](std::string_view cell) {
      if (auto v = plugin::parseOptionalFloat(cell)) sum += *v;
    });
    benchmark::DoNotOptimize(sum);
    return true;
  });
}
BENCHMARK(BM_NumberCellsOnly)->UseManualTime()->Unit(benchmark::kMillisecond);

// A builder's result checked and then handed back to the column pools inside the timed part, as
// the plug-in does once it has encoded the frames.
template <typename Result>
bool Check(benchmark::State& state, Result built) {
  if (!built.ok()) {
    state.SkipWithError(built.error().ToString().c_str());
    return false;
  }
  host::Recycle(std::move(built).value());
  return true;
}

void BM_Table(benchmark::State& state) {
  AgainstPlainPass(state, [&](const plugin::LogRows& rows) {
    auto frame = plugin::buildTableFrame(rows);
    if (frame.ok() && frame->fields.size() != 10) {
      state.SkipWithError("bad table frame");
      return false;
    }
    return Check(state, std::move(frame));
  });
}
BENCHMARK(BM_Table)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TimeSeries(benchmark::State& state) {
  AgainstPlainPass(state, [&](const plugin::LogRows& rows) {
    return Check(state, plugin::buildTimeSeriesFrames(rows));
  });
}
BENCHMARK(BM_TimeSeries)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TimeSeriesNewestFirst(benchmark::State& state) {
  AgainstPlainPass(
      state,
      [&](const plugin::LogRows& rows) {
        return Check(state, plugin::buildTimeSeriesFrames(rows));
      },
      NewestFirstRows());
}
BENCHMARK(BM_TimeSeriesNewestFirst)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LongToWideOnly(benchmark::State& state) {
  // The long frame the time-series builder makes of rows it sorts: service order is time order
  // here, so the table builder's fields serve, with the time field moved first.
  host::Frame long_frame;
  long_frame.name = "time_series";
  {
    auto table = plugin::buildTableFrame(Rows());
    for (host::Field& f : table->fields) {
      if (f.type() == host::FieldType::kTime) {
        long_frame.fields.insert(long_frame.fields.begin(), std::move(f));
      } else {
        long_frame.fields.push_back(std::move(f));
      }
    }
  }
  AgainstPlainPass(
      state, [&](const plugin::LogRows&) { return Check(state, host::LongToWide(long_frame)); });
}
BENCHMARK(BM_LongToWideOnly)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Categorical(benchmark::State& state) {
  AgainstPlainPass(state, [&](const plugin::LogRows& rows) {
    return Check(state, plugin::buildCategoricalNumericFrame(rows));
  });
}
BENCHMARK(BM_Categorical)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
