// Panel queries from 16 threads at once through the real protocol, over three data sources of
// two mock services, mixed formats and failing queries: every answer must equal the serial
// warm-up's, and the plug-in's threads, descriptors and memory must stay flat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error_matchers.h"
#include "testing/load/load_driver.h"

namespace {

// The number of calls: ZO_LOAD_CALLS from the environment, else the build's own count (fewer
// under the sanitizers, which make every call several times slower).
int Calls() {
  if (const char* v = std::getenv("ZO_LOAD_CALLS")) {
    const int n = std::atoi(v);
    if (n > 0) return n;
  }
  return ZO_LOAD_CALLS;
}

TEST(LoadTest, ManyConcurrentQueriesAnswerCorrectlyAndLeaveNothingBehind) {
  auto env = load::LoadEnv::Start(ZO_PLUGIN_EXE);
  ASSERT_THAT(env, base::IsOk());

  // A first run of the first thousand calls (half the calls when there are fewer than 2,000,
  // at least a tenth) brings every pool, cache and allocator arena to its working size: the
  // allocator opens an arena for each thread that finds the others busy, up to the plug-in's
  // bound of four, and each keeps a few pages. The rest of the calls follow in nine runs that must
  // add nothing. The process is sampled at rest after each run: no call in flight, and the plug-in
  // has given its free memory back. Memory is compared after the first and the last run, each
  // sampled once the plug-in has been idle long enough to free the buffers its pools keep for the
  // next calls, so what is compared is what the calls left behind.
  constexpr int kLaterRuns = 9;
  const int calls = Calls();
  const int warm_up = std::max(calls / 10, std::min(1000, calls / 2));
  const int cases = static_cast<int>((*env)->case_count());
  std::vector<load::RunReport> runs;
  int rounds = 0;
  for (int k = 0; k <= kLaterRuns; ++k) {
    load::RunOptions o;
    const int rest = calls - warm_up;
    o.calls = k == 0 ? warm_up : rest / kLaterRuns + (k - 1 < rest % kLaterRuns ? 1 : 0);
    o.concurrency = 16;
    o.sample_after = o.calls;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    o.after_release = k == 0 || k == kLaterRuns;  // the two samples compared below
#endif
    runs.push_back((*env)->Run(o));
    // Each run goes through the mix from its first case, so only its whole rounds are sure to
    // hold every failing case.
    rounds += o.calls / cases;
  }

  int problems = 0, expected_failures = 0;
  for (const load::RunReport& r : runs) {
    problems += r.problem_count;
    expected_failures += r.expected_failures;
    for (const std::string& p : r.problems) ADD_FAILURE() << p;
  }
  EXPECT_EQ(problems, 0);
  // Every failing case of the mix failed each time it came round, with the expected text.
  EXPECT_GE(expected_failures, rounds * static_cast<int>((*env)->failing_case_count()));

  // Threads and descriptors at rest: gRPC's server may keep one more worker or poller thread
  // after a busier stretch; nothing may grow with the number of calls but the data sources' kept
  // connections (a busier stretch may leave one more), within their bound.
  const load::ProcessSample& base = runs.front().at_end;
  for (size_t k = 1; k < runs.size(); ++k) {
    const load::ProcessSample& s = runs[k].at_end;
    EXPECT_LE(s.threads, base.threads + 2)
        << "run " << k << ": threads " << base.threads << " -> " << s.threads;
    EXPECT_LE(s.fds_beside_kept(), base.fds_beside_kept() + 2)
        << "run " << k << ": fds " << base.fds << " -> " << s.fds << ", kept connections "
        << base.kept_connections << " -> " << s.kept_connections;
    // Three data sources reach the services, each with at most a connection per call in flight.
    EXPECT_LE(s.kept_connections, 3 * 16) << "run " << k;
  }

  // Memory. Under AddressSanitizer freed memory waits in its quarantine (256 MB), and
  // ThreadSanitizer keeps shadow memory and access histories, so memory grows by design there;
  // LeakSanitizer checks the plug-in's exit instead.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The live heap, as the allocator counts it once the pools have freed the buffers they keep
  // for the next calls, is the exact measure: within a tenth plus 1 MiB of the first run's
  // (about 1.5 MB here). A leak of 128 bytes per call over the 9,000 later
  // calls of the full run is 1.1 MB, as is one of 1.1 KiB per call over the 1,000 later calls
  // of the short run.
  const load::ProcessSample& last = runs.back().at_end;
  ASSERT_GE(base.heap_bytes, 0) << "no process_heap_allocated_bytes metric";
  EXPECT_LE(last.heap_bytes, base.heap_bytes + base.heap_bytes / 10 + (1 << 20))
      << "heap bytes " << base.heap_bytes << " -> " << last.heap_bytes;
  // Resident memory outside the allocator's heaps (thread stacks, the sockets' and gRPC's own
  // mappings, code and data touched), within a tenth plus 2 MiB. The heaps' resident pages are
  // left to the live heap above: each arena may keep up to its trim threshold free at its top
  // after a call, which malloc_trim does not give back, so their sum moves by megabytes from
  // one sample to the next with which thread freed what last, leak or not.
  ASSERT_GE(base.rss_outside_heaps_kib, 0) << "no /proc/<pid>/smaps";
  EXPECT_LE(last.rss_outside_heaps_kib,
            base.rss_outside_heaps_kib + base.rss_outside_heaps_kib / 10 + 2048)
      << "rss outside the heaps KiB " << base.rss_outside_heaps_kib << " -> "
      << last.rss_outside_heaps_kib;
#endif

  // The plug-in ends cleanly, with no sanitizer report (sanitizer builds), leaks included.
  base::Result<int> exit_status = (*env)->StopPlugin();
  ASSERT_THAT(exit_status, base::IsOk());
  EXPECT_EQ(*exit_status, 0);
  for (const std::string& line : (*env)->PluginStderr()) {
    EXPECT_EQ(line.find("Sanitizer"), std::string::npos) << line;
  }
  double seconds = 0;
  for (const load::RunReport& r : runs) seconds += r.seconds;
  std::printf("%d calls at 16 in %d runs: %.0f q/s (last run p50 %.2f ms, p99 %.2f ms)\n", calls,
              kLaterRuns + 1, seconds > 0 ? calls / seconds : 0.0, runs.back().p50_ms,
              runs.back().p99_ms);
  for (size_t k = 0; k < runs.size(); ++k) {
    const load::ProcessSample& s = runs[k].at_end;
    std::printf(
        "  at rest after run %zu: threads %lld, fds %lld, rss %lld KiB (outside the heaps %lld), "
        "heap %lld B\n",
        k + 1, static_cast<long long>(s.threads), static_cast<long long>(s.fds),
        static_cast<long long>(s.rss_kib), static_cast<long long>(s.rss_outside_heaps_kib),
        static_cast<long long>(s.heap_bytes));
  }
}

}  // namespace
