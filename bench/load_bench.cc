// bench/load_bench.cc
//
// Panel queries through the real protocol (testing/load/load_driver.h): the plug-in process
// under the test host, three data sources of two mock services on loopback, mixed formats and
// failing queries, every answer checked against a serial warm-up.
//
// BM_Load/c: 2,000 calls at concurrency c (1, 4, 16). Counters: qps, p50_ms, p99_ms and, from
// c = 4 on, x_qps_c1: throughput as a multiple of the c = 1 run of the same process (the mock
// services and the test host share the machine's cores with the plug-in).
// BM_LoadFull: the full 10,000 calls at 16, with the plug-in's threads, descriptors, resident
// memory and live heap at rest after the first thousand calls and after the last (and, on
// stderr, threads, descriptors and resident memory under load after every further thousand).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "testing/load/load_driver.h"

namespace {

// The environment shared by the benchmarks, started by the first that runs; main() stops it
// (the plug-in process and the mock services) once every benchmark has run.
std::unique_ptr<load::LoadEnv> g_env;
bool g_env_started = false;

load::LoadEnv* Env() {
  if (!g_env_started) {
    g_env_started = true;
    auto e = load::LoadEnv::Start(ZO_PLUGIN_EXE);
    if (e.ok()) {
      g_env = std::move(e).value();
    } else {
      std::fprintf(stderr, "load environment: %s\n", e.error().ToString().c_str());
    }
  }
  return g_env.get();
}

double g_qps_c1 = 0;

void Report(benchmark::State& state, const load::RunReport& r) {
  state.SetIterationTime(r.seconds);
  state.counters["qps"] = r.qps;
  state.counters["p50_ms"] = r.p50_ms;
  state.counters["p99_ms"] = r.p99_ms;
  state.counters["problems"] = r.problem_count;
  for (const auto& p : r.problems) std::fprintf(stderr, "problem: %s\n", p.c_str());
}

void BM_Load(benchmark::State& state) {
  load::LoadEnv* env = Env();
  if (env == nullptr) {
    state.SkipWithError("no load environment");
    return;
  }
  const int concurrency = static_cast<int>(state.range(0));
  for (auto _ : state) {
    load::RunOptions o;
    o.calls = 2000;
    o.concurrency = concurrency;
    o.sample_after = 200;
    const load::RunReport r = env->Run(o);
    Report(state, r);
    if (concurrency == 1) g_qps_c1 = r.qps;
    if (concurrency > 1 && g_qps_c1 > 0) state.counters["x_qps_c1"] = r.qps / g_qps_c1;
  }
}
BENCHMARK(BM_Load)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kSecond);

void BM_LoadFull(benchmark::State& state) {
  load::LoadEnv* env = Env();
  if (env == nullptr) {
    state.SkipWithError("no load environment");
    return;
  }
  for (auto _ : state) {
    // 1,000 calls, then 9,000 more; each end sampled at rest.
    load::RunOptions o;
    o.calls = 1000;
    o.concurrency = 16;
    o.sample_after = o.calls;
    const load::RunReport first = env->Run(o);
    o.calls = 9000;
    o.sample_after = o.calls;
    o.sample_every = 1000;
    const load::RunReport r = env->Run(o);
    Report(state, r);
    state.counters["problems"] = first.problem_count + r.problem_count;
    for (const load::TracePoint& t : r.trace) {
      std::fprintf(stderr, "after %5d calls: threads %lld, fds %lld, rss %lld KiB\n",
                   1000 + t.calls, static_cast<long long>(t.sample.threads),
                   static_cast<long long>(t.sample.fds), static_cast<long long>(t.sample.rss_kib));
    }
    state.counters["threads_1k"] = static_cast<double>(first.at_end.threads);
    state.counters["threads_end"] = static_cast<double>(r.at_end.threads);
    state.counters["fds_1k"] = static_cast<double>(first.at_end.fds);
    state.counters["fds_end"] = static_cast<double>(r.at_end.fds);
    state.counters["rss_kib_1k"] = static_cast<double>(first.at_end.rss_kib);
    state.counters["rss_kib_end"] = static_cast<double>(r.at_end.rss_kib);
    state.counters["heap_kib_1k"] = static_cast<double>(first.at_end.heap_bytes) / 1024;
    state.counters["heap_kib_end"] = static_cast<double>(r.at_end.heap_bytes) / 1024;
  }
}
BENCHMARK(BM_LoadFull)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_env.reset();  // the plug-in process must not outlive the benchmark
  return 0;
}
