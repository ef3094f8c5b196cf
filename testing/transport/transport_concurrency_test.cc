// Calls of several data sources at once, each data source's calls on several threads through
// its shared transport, over HTTPS, while the host renews one of them: every answer arrives
// whole (and, under ThreadSanitizer, nothing races).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/server/instance_manager.h"
#include "pkg/plugin/plugin_testing.h"
#include "testing/transport/transport_fixture.h"

namespace {

using plugin::testing::KeptReplies;
using transport_testing::HealthCall;
using transport_testing::MockService;
using transport_testing::Query;
using transport_testing::QueryCall;
using transport_testing::QuietLogger;
using transport_testing::ResourceCall;

TEST(TransportConcurrencyTest, SeveralDataSourcesAtOnce) {
  MockService service(true);
  host::InstanceManager instances([&](const host::DataSourceInstanceSettings& s)
                                      -> base::Result<std::unique_ptr<host::Instance>> {
    ASSIGN_OR_RETURN(std::unique_ptr<plugin::Datasource> ds,
                     plugin::NewDatasource(host::Context(), s, QuietLogger(), service.Options()));
    return std::unique_ptr<host::Instance>(std::move(ds));
  });

  constexpr int kDataSources = 3;
  constexpr int kThreadsEach = 3;
  constexpr int kCallsEach = 8;
  std::atomic<int> failures{0};
  std::atomic<int64_t> version{1};  // of the first data source's settings, bumped while running
  auto run = [&](int ds, int thread) {
    for (int i = 0; i < kCallsEach; ++i) {
      const auto settings =
          service.Settings("ds-" + std::to_string(ds), ds == 0 ? version.load() : 1);
      switch ((thread + i) % 3) {
        case 0: {
          auto req = QueryCall(settings, {Query("A", "demo-project", "app-logs"),
                                          Query("B", "ops-project", "audit")});
          auto instance = instances.Get(req.plugin_context, "");
          if (!instance.ok()) break;
          auto resp = (*instance)->QueryData(host::Context(), req);
          if (!resp.ok() || resp->responses.size() != 2 || !resp->responses["A"].error.empty() ||
              !resp->responses["B"].error.empty()) {
            ++failures;
          }
          break;
        }
        case 1: {
          auto req = HealthCall(settings);
          auto instance = instances.Get(req.plugin_context, "");
          if (!instance.ok()) break;
          auto result = (*instance)->CheckHealth(host::Context(), req);
          if (!result.ok() || result->status != host::HealthStatus::kOk) ++failures;
          break;
        }
        default: {
          auto req = ResourceCall(settings, "projects");
          auto instance = instances.Get(req.plugin_context, "");
          if (!instance.ok()) break;
          KeptReplies sender;
          if (!(*instance)->CallResource(host::Context(), req, sender).ok() ||
              sender.replies.size() != 1 || sender.replies[0].status != 200) {
            ++failures;
          }
        }
      }
      if (ds == 0 && thread == 0 && i % 3 == 2) ++version;  // the host renews the instance
    }
  };
  std::vector<std::thread> threads;
  for (int ds = 0; ds < kDataSources; ++ds) {
    for (int t = 0; t < kThreadsEach; ++t) threads.emplace_back(run, ds, t);
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(failures.load(), 0);
  const auto stats = service.stats();
  EXPECT_EQ(stats.tlsFullHandshakes + stats.tlsResumed, stats.connections);
  // At most one connection per thread (and per query of a call) for each instance made.
  EXPECT_LE(stats.connections, int64_t{(kDataSources + kCallsEach / 3 + 1) * kThreadsEach * 2});
}

}  // namespace
