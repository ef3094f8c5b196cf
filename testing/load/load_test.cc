// Panel queries from 16 threads at once through the real protocol, over three data sources of
// two mock services, mixed formats and failing queries: every answer must equal the serial
// warm-up's, and the plug-in's threads, descriptors and memory must stay flat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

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

  // Two runs back to back: the first half (1,000 calls in the release build) brings every pool,
  // cache and allocator arena to its working size; the second half must add nothing. Both ends
  // are sampled with no call in flight, so what is compared is what the process keeps.
  const int calls = Calls();
  load::RunOptions first;
  first.calls = calls / 2;
  first.concurrency = 16;
  first.sample_after = first.calls;
  load::RunOptions second = first;
  second.calls = calls - first.calls;
  second.sample_after = second.calls;
  second.sample_every = std::max(second.calls / 5, 1);
  const load::RunReport r1 = (*env)->Run(first);
  const load::RunReport r = (*env)->Run(second);

  EXPECT_EQ(r1.problem_count + r.problem_count, 0);
  for (const std::string& p : r1.problems) ADD_FAILURE() << p;
  for (const std::string& p : r.problems) ADD_FAILURE() << p;
  // Every failing case of the mix failed each time it came round, with the expected text. Each
  // run goes through the mix from its first case, so only its whole rounds are sure to hold
  // every failing case.
  const int cases = static_cast<int>((*env)->case_count());
  const int rounds = first.calls / cases + second.calls / cases;
  EXPECT_GE(r1.expected_failures + r.expected_failures,
            rounds * static_cast<int>((*env)->failing_case_count()));

  // Threads and descriptors at rest: gRPC's server may keep one more worker or poller thread
  // after a busier stretch; nothing may grow with the number of calls.
  const load::ProcessSample& base = r1.at_end;
  EXPECT_LE(r.at_end.threads, base.threads + 2)
      << "threads " << base.threads << " -> " << r.at_end.threads;
  EXPECT_LE(r.at_end.fds, base.fds + 2) << "fds " << base.fds << " -> " << r.at_end.fds;
  // Memory at rest: within a tenth plus 2 MiB, which the allocator's arenas (one per thread that
  // ran a call) may keep or give back as they like; a leak of even 1 KiB per call would be 1 MB
  // here and 9 MB in the 10,000-call benchmark. Under AddressSanitizer freed memory waits in its
  // quarantine (256 MB), and ThreadSanitizer keeps shadow memory and access histories, so
  // resident memory grows by design; LeakSanitizer checks the plug-in's exit there instead.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LE(r.at_end.rss_kib, base.rss_kib + base.rss_kib / 10 + 2048)
      << "rss KiB " << base.rss_kib << " -> " << r.at_end.rss_kib;
#endif

  // The plug-in ends cleanly, with no sanitizer report (sanitizer builds), leaks included.
  base::Result<int> exit_status = (*env)->StopPlugin();
  ASSERT_THAT(exit_status, base::IsOk());
  EXPECT_EQ(*exit_status, 0);
  for (const std::string& line : (*env)->PluginStderr()) {
    EXPECT_EQ(line.find("Sanitizer"), std::string::npos) << line;
  }
  std::printf(
      "%d calls at 16: %.0f q/s, p50 %.2f ms, p99 %.2f ms; threads %lld -> %lld, "
      "fds %lld -> %lld, rss %lld -> %lld KiB\n",
      calls, r.qps, r.p50_ms, r.p99_ms, static_cast<long long>(base.threads),
      static_cast<long long>(r.at_end.threads), static_cast<long long>(base.fds),
      static_cast<long long>(r.at_end.fds), static_cast<long long>(base.rss_kib),
      static_cast<long long>(r.at_end.rss_kib));
  for (const load::TracePoint& t : r.trace) {
    std::printf("  after %5d more calls: threads %lld, fds %lld, rss %lld KiB\n", t.calls,
                static_cast<long long>(t.sample.threads), static_cast<long long>(t.sample.fds),
                static_cast<long long>(t.sample.rss_kib));
  }
}

}  // namespace
