// bench/timecell_bench.cc
//
// parseTimestamp per kind of cell. Read the figures as ratios to BM_Parse/rfc3339 of the same
// run: a late local pattern and a rejected cell should stay within three times its cost. The
// BM_Patterns pair compares the shape-indexed search with trying every pattern in list order.
//
// The local zone is America/Los_Angeles (a zone with daylight saving), given explicitly so that
// the figures do not depend on the machine's TZ.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pkg/timecell/layouts.h"
#include "pkg/timecell/local_zone.h"
#include "pkg/timecell/timestamp.h"

namespace {

using plugin::LocalZone;
using plugin::TimestampContext;

struct Cell {
  const char* name;
  const char* text;
};

constexpr Cell kCells[] = {
    {"rfc3339", "2024-03-05T10:20:30.123456789+08:00"},
    {"rfc3339_z", "2024-03-05T10:20:30Z"},
    {"local_datetime", "2024-03-05 10:20:30"},
    {"chinese", "2024年03月05日 10时20分30秒"},
    {"late_local_ampm", "March 05, 2024 10:20:30 PM"},
    {"late_local_mmm", "Mar 5 2024"},
    {"last_local", "Mar 05, 2024"},
    {"syslog", "Mar  5 10:20:30"},
    {"epoch_millis", "1709633430123"},
    {"epoch_seconds_fraction", "1709633430.123456"},
    {"compact_digits", "20240305102030123"},
    {"rejected", "not a timestamp"},
    {"rejected_datelike", "2024-02-30 10:20:30"},
};

const LocalZone& Zone() {
  static const LocalZone* zone = [] {
    auto z = LocalZone::FromName("America/Los_Angeles");
    return new LocalZone(z.ok() ? std::move(z).value() : LocalZone::Utc());
  }();
  return *zone;
}

TimestampContext Context() {
  TimestampContext ctx;
  ctx.zone = &Zone();
  ctx.now = base::Instant{1717243200, 0};  // 2024-06-01 12:00 UTC
  return ctx;
}

void BM_Parse(benchmark::State& state, const char* text) {
  const TimestampContext ctx = Context();
  for (auto _ : state) {
    auto r = plugin::parseTimestamp(text, ctx);
    benchmark::DoNotOptimize(r);
  }
}

// A mixed column: cells of every kind in turn.
void BM_ParseMixed(benchmark::State& state) {
  const TimestampContext ctx = Context();
  std::vector<std::string> cells;
  for (const Cell& c : kCells) cells.emplace_back(c.text);
  size_t i = 0;
  for (auto _ : state) {
    auto r = plugin::parseTimestamp(cells[i], ctx);
    benchmark::DoNotOptimize(r);
    if (++i == cells.size()) i = 0;
  }
}
BENCHMARK(BM_ParseMixed);

// The pattern search alone, indexed by shape and in plain list order.
void BM_Patterns(benchmark::State& state, bool indexed, const char* text) {
  plugin::layouts::Env env{&Zone(), true, 1717243200};
  for (auto _ : state) {
    base::Instant out;
    const int i =
        indexed ? plugin::layouts::MatchFirst(0, plugin::layouts::kCount, text, env, &out)
                : plugin::layouts::MatchFirstSlow(0, plugin::layouts::kCount, text, env, &out);
    benchmark::DoNotOptimize(i);
    benchmark::DoNotOptimize(out);
  }
}

int Register() {
  for (const Cell& c : kCells) {
    benchmark::RegisterBenchmark((std::string("BM_Parse/") + c.name).c_str(), BM_Parse, c.text);
  }
  for (const char* text : {"2024-03-05T10:20:30Z", "Mar 05, 2024", "not a timestamp"}) {
    benchmark::RegisterBenchmark((std::string("BM_Patterns/indexed/") + text).c_str(), BM_Patterns,
                                 true, text);
    benchmark::RegisterBenchmark((std::string("BM_Patterns/in_order/") + text).c_str(), BM_Patterns,
                                 false, text);
  }
  return 0;
}
const int kRegistered = Register();

}  // namespace

BENCHMARK_MAIN();
