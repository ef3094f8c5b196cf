// Frame builders over 100,000 rows of 10 columns: a time column of RFC 3339 texts, four numeric
// columns with some empty cells, and five text columns (host with 10 distinct values, level,
// region, service and method with fewer). Each builder is compared with BM_PlainPass, one
// read of every cell of every row, in the same run: divide the builder's time by the plain
// pass's. BM_LongToWideOnly times the host's long-to-wide conversion of the same long frame,
// the part of BM_TimeSeries that is not the builder's own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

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

void BM_PlainPass(benchmark::State& state) {
  const plugin::LogRows& rows = Rows();
  for (auto _ : state) {
    size_t sum = 0;
    for (plugin::LogRow row : rows) {
      for (plugin::LogRow::Cell cell : row) {
        sum += cell.text.size();
        if (!cell.text.empty()) sum += static_cast<unsigned char>(cell.text[0]);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond);

// Parts of the table builder's work, for reading its ratio: every time cell through
// parseTimestamp once, and every numeric cell through parseOptionalFloat once.
void BM_TimeCellsOnly(benchmark::State& state) {
  const plugin::LogRows& rows = Rows();
  for (auto _ : state) {
    int64_t sum = 0;
    for (plugin::LogRow row : rows) {
      auto t = plugin::parseTimestamp(row.Get("time"));
      if (t.ok()) sum += t->seconds;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_TimeCellsOnly)->Unit(benchmark::kMillisecond);

void BM_NumberCellsOnly(benchmark::State& state) {
  const plugin::LogRows& rows = Rows();
  for (auto _ : state) {
    double sum = 0;
    for (plugin::LogRow row : rows) {
      for (const char* c : {"cnt", "latency_ms", "bytes", "ratio"}) {
        if (auto v = plugin::parseOptionalFloat(row.Get(c))) sum += *v;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_NumberCellsOnly)->Unit(benchmark::kMillisecond);

void BM_Table(benchmark::State& state) {
  const plugin::LogRows& rows = Rows();
  for (auto _ : state) {
    auto frame = plugin::buildTableFrame(rows);
    if (!frame.ok() || frame->fields.size() != 10) state.SkipWithError("bad table frame");
    benchmark::DoNotOptimize(frame);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Table)->Unit(benchmark::kMillisecond);

void BM_TimeSeries(benchmark::State& state) {
  const plugin::LogRows& rows = Rows();
  for (auto _ : state) {
    auto frames = plugin::buildTimeSeriesFrames(rows);
    if (!frames.ok()) state.SkipWithError(frames.error().ToString().c_str());
    benchmark::DoNotOptimize(frames);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_TimeSeries)->Unit(benchmark::kMillisecond);

void BM_LongToWideOnly(benchmark::State& state) {
  // The long frame the time-series builder hands to the conversion: sorted already, so build
  // it through the builder's own fields with the labels kept as text.
  const plugin::LogRows& rows = Rows();
  host::Frame long_frame;
  long_frame.name = "time_series";
  {
    auto table = plugin::buildTableFrame(rows);  // same cells, service order is time order here
    for (host::Field& f : table->fields) {
      if (f.type() == host::FieldType::kTime) {
        long_frame.fields.insert(long_frame.fields.begin(), std::move(f));
      } else {
        long_frame.fields.push_back(std::move(f));
      }
    }
  }
  for (auto _ : state) {
    auto wide = host::LongToWide(long_frame);
    if (!wide.ok()) state.SkipWithError(wide.error().ToString().c_str());
    benchmark::DoNotOptimize(wide);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LongToWideOnly)->Unit(benchmark::kMillisecond);

void BM_Categorical(benchmark::State& state) {
  const plugin::LogRows& rows = Rows();
  for (auto _ : state) {
    auto frame = plugin::buildCategoricalNumericFrame(rows);
    if (!frame.ok()) state.SkipWithError(frame.error().ToString().c_str());
    benchmark::DoNotOptimize(frame);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Categorical)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
