// Cost of the host layer's per-call text work, each next to a baseline doing the plain string
// building of the same size (compare the ratio, not the absolute times: the machine is shared).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/server/logger.h"
#include "pkg/plugin/resources.h"

namespace {

// Baseline: the same line built with snprintf, no escaping.
void BM_LogLineBaseline(benchmark::State& state) {
  char buf[256];
  for (auto _ : state) {
    int n = std::snprintf(buf, sizeof buf,
                          "{\"@level\":\"info\",\"@message\":\"%s\",\"@timestamp\":\"%s\","
                          "\"path\":\"%s\",\"method\":\"%s\",\"uid\":\"%s\"}\n",
                          "CallResource called", "2026-12-15T12:00:00.000000Z", "projects", "GET",
                          "ds-uid-0001");
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_LogLineBaseline);

void BM_LogLine(benchmark::State& state) {
  for (auto _ : state) {
    std::string line =
        host::Logger::FormatLine(host::LogLevel::kInfo, "CallResource called",
                                 {{"path", "projects"}, {"method", "GET"}, {"uid", "ds-uid-0001"}},
                                 "2026-12-15T12:00:00.000000Z");
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_LogLine);

std::vector<plugin::resourceOption> Options(size_t n) {
  std::vector<plugin::resourceOption> out;
  for (size_t i = 0; i < n; ++i) {
    std::string name = "project-" + std::to_string(i) + "-logs";
    out.push_back({name, name});
  }
  return out;
}

// Baseline: concatenating the same JSON text without escaping.
void BM_OptionListBaseline(benchmark::State& state) {
  auto options = Options(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string out = "[";
    for (const auto& o : options) {
      out += "{\"label\":\"" + o.label + "\",\"value\":\"" + o.value + "\"},";
    }
    out += "]";
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_OptionListBaseline)->Arg(1000);

void BM_OptionListEncode(benchmark::State& state) {
  plugin::JSONPayload payload = Options(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto out = plugin::EncodeJSON(payload);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_OptionListEncode)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
