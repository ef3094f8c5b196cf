// Panel queries from 16 threads at once through the real protocol, over three data sources of
// two mock services, mixed formats and failing queries: every answer must equal the serial
// warm-up's, and the plug-in's threads, descriptors and memory must stay flat.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/error_matchers.h"
#include "testing/load/load_driver.h"

namespace {

TEST(LoadTest, ManyConcurrentQueriesAnswerCorrectlyAndLeaveNothingBehind) {
  auto env = load::LoadEnv::Start(ZO_PLUGIN_EXE);
  ASSERT_THAT(env, base::IsOk());

  load::RunOptions options;
  options.calls = ZO_LOAD_CALLS;
  options.concurrency = 16;
  options.sample_after = ZO_LOAD_CALLS / 10;  // the first tenth warms the pools up
  const load::RunReport r = (*env)->Run(options);

  EXPECT_EQ(r.problem_count, 0);
  for (const std::string& p : r.problems) ADD_FAILURE() << p;
  // Every failing case of the mix failed each time it came round, with the expected text.
  const int rounds = options.calls / static_cast<int>((*env)->case_count());
  EXPECT_GE(r.expected_failures, rounds * static_cast<int>((*env)->failing_case_count()));

  EXPECT_LE(r.at_end.threads, r.at_sample.threads + 2)
      << "threads " << r.at_sample.threads << " -> " << r.at_end.threads;
  EXPECT_LE(r.at_end.fds, r.at_sample.fds + 2)
      << "fds " << r.at_sample.fds << " -> " << r.at_end.fds;
  // Memory: within a tenth (allocator arenas settle), never a per-call growth. Under
  // AddressSanitizer freed memory waits in its quarantine (256 MB) and resident memory grows by
  // design; LeakSanitizer checks the plug-in's exit there instead.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LE(r.at_end.rss_kib, r.at_sample.rss_kib + r.at_sample.rss_kib / 10 + 2048)
      << "rss KiB " << r.at_sample.rss_kib << " -> " << r.at_end.rss_kib;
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
      r.calls, r.qps, r.p50_ms, r.p99_ms, static_cast<long long>(r.at_sample.threads),
      static_cast<long long>(r.at_end.threads), static_cast<long long>(r.at_sample.fds),
      static_cast<long long>(r.at_end.fds), static_cast<long long>(r.at_sample.rss_kib),
      static_cast<long long>(r.at_end.rss_kib));
}

}  // namespace
