// The load of load_test with tracing on (every call sampled) while the collector is closed,
// hangs, or answers UNAVAILABLE: the answers stay those of the warm-up, threads, descriptors and
// memory stay flat (the export queue is bounded), export failures are logged at a bounded rate,
// and the plug-in still ends within the host's 2 s after Shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error_matchers.h"
#include "testing/collector/mock_collector.h"
#include "testing/load/load_driver.h"

namespace {

using collector::MockCollector;

int Calls() {
  if (const char* v = std::getenv("ZO_LOAD_TRACING_CALLS")) {
    const int n = std::atoi(v);
    if (n > 0) return n;
  }
  return ZO_LOAD_TRACING_CALLS;
}

TEST(LoadTracingTest, ACollectorThatFailsChangesNothingForTheCalls) {
  struct Case {
    const char* name;
    bool listening;
    MockCollector::Mode mode;
  } cases[] = {
      {"closed", false, MockCollector::Mode::kAccept},
      {"hanging", true, MockCollector::Mode::kHang},
      {"unavailable", true, MockCollector::Mode::kUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MockCollector collector;
    std::string address = MockCollector::ClosedAddress();
    if (c.listening) {
      ASSERT_THAT(collector.Start(), base::IsOk());
      collector.SetMode(c.mode);
      address = collector.address();
    }
    const auto began = std::chrono::steady_clock::now();
    auto env = load::LoadEnv::Start(
        ZO_PLUGIN_EXE,
        {{"GF_INSTANCE_OTLP_ADDRESS", address}, {"GF_INSTANCE_OTLP_SAMPLER_PARAM", "1.000000"}});
    ASSERT_THAT(env, base::IsOk());

    // A first run brings pools, arenas and the export queue to their working size: 1,000 calls
    // end 3,000 spans, more than the queue and a batch in flight hold, so a collector that
    // hangs leaves the queue full. Three more runs must add nothing: their 900 calls would leave
    // 2,700 more spans (about 2.7 MB) in a queue without a bound. Each run is sampled at rest,
    // once the plug-in freed its pools' buffers.
    const int calls = Calls();
    const int warm_up = std::min(1000, calls / 2);
    std::vector<load::RunReport> runs;
    for (int k = 0; k < 4; ++k) {
      load::RunOptions o;
      o.calls = k == 0 ? warm_up : (calls - warm_up) / 3;
      o.concurrency = 16;
      o.sample_after = o.calls;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
      o.after_release = k == 0 || k == 3;
#endif
      runs.push_back((*env)->Run(o));
    }
    int problems = 0;
    for (const load::RunReport& r : runs) {
      problems += r.problem_count;
      for (const std::string& p : r.problems) ADD_FAILURE() << p;
    }
    EXPECT_EQ(problems, 0);

    const load::ProcessSample& base = runs.front().at_end;
    for (size_t k = 1; k < runs.size(); ++k) {
      const load::ProcessSample& s = runs[k].at_end;
      EXPECT_LE(s.threads, base.threads + 2) << "run " << k;
      EXPECT_LE(s.fds_beside_kept(), base.fds_beside_kept() + 2)
          << "run " << k << ": fds " << base.fds << " -> " << s.fds << ", kept connections "
          << base.kept_connections << " -> " << s.kept_connections;
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Load_test's bounds: the spans waiting for a collector that never answers are the same
    // full queue (give or take a batch) after the first run and after the last.
    const load::ProcessSample& last = runs.back().at_end;
    EXPECT_LE(last.heap_bytes, base.heap_bytes + base.heap_bytes / 10 + (1 << 20))
        << "heap bytes " << base.heap_bytes << " -> " << last.heap_bytes;
    EXPECT_LE(last.rss_outside_heaps_kib,
              base.rss_outside_heaps_kib + base.rss_outside_heaps_kib / 10 + 2048);
#endif

    base::Result<int> exit_status = (*env)->StopPlugin();
    ASSERT_THAT(exit_status, base::IsOk());
    EXPECT_EQ(*exit_status, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT((*env)->stop_seconds(), 2.0);
#endif
    int export_lines = 0;
    for (const std::string& line : (*env)->PluginStderr()) {
      EXPECT_EQ(line.find("Sanitizer"), std::string::npos) << line;
      if (line.find("\"traces export failed\"") != std::string::npos) ++export_lines;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Failures were logged, and at most once every 10 s (plus the one at shutdown).
    EXPECT_GE(export_lines, 1);
    EXPECT_LE(export_lines, 2 + static_cast<int>(seconds / 10));
    std::printf(
        "%s: %d calls in %.1f s, p99 %.2f ms, stop %.2f s, %d export lines, heap %lld -> %lld B\n",
        c.name, calls, seconds, runs.back().p99_ms, (*env)->stop_seconds(), export_lines,
        static_cast<long long>(base.heap_bytes),
        static_cast<long long>(runs.back().at_end.heap_bytes));
  }
}

}  // namespace
