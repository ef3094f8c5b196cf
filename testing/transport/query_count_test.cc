// The Grafana server's concurrent query count against the mock service: six delayed searches of
// one call, as many at once as the call's GF_CONCURRENT_QUERY_COUNT allows (up to 10; 8 when it
// sets none), with the answers of the one-after-another run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/transport/transport_fixture.h"

namespace {

using transport_testing::Answers;
using transport_testing::MockService;
using transport_testing::Query;
using transport_testing::QueryCall;
using transport_testing::QuietLogger;

TEST(QueryCountTest, SixDelayedSearchesUnderEachCount) {
  MockService service(false);
  const auto settings = service.Settings("ds-1");
  auto ds = plugin::NewDatasource(host::Context(), settings, QuietLogger(), service.Options());
  ASSERT_THAT(ds, base::IsOk());
  // Six searches of five reference ids, "A" twice: the later one's answer is kept.
  const std::vector<host::DataQuery> queries = {
      Query("A", "demo-project", "app-logs"),
      Query("B", "demo-project", "access-logs"),
      Query("C", "ops-project", "audit"),
      Query("A", "demo-project", "access-logs", "categorical"),
      Query("D", "demo-project", "no-such-pool"),
      Query("E", "demo-project", "app-logs", "table"),
  };
  auto call = [&](std::optional<std::string> count) {
    host::QueryDataRequest req = QueryCall(settings, queries);
    if (count) req.plugin_context.grafana_config["GF_CONCURRENT_QUERY_COUNT"] = *count;
    for (size_t i = 0; i < queries.size(); ++i) {
      service.mock().Push("GetLogs", mockorva::Fault::DelayHeaders(std::chrono::milliseconds(500)));
    }
    service.mock().ResetMaxSearchesInFlight();
    auto resp = (*ds)->QueryData(host::Context(), req);
    EXPECT_THAT(resp, base::IsOk());
    return resp.ok() ? Answers(*resp) : std::map<std::string, std::string>();
  };

  const auto one_by_one = call("1");
  ASSERT_EQ(one_by_one.size(), 5u);
  EXPECT_EQ(service.mock().MaxSearchesInFlight(), 1);
  EXPECT_THAT(one_by_one.at("A"), ::testing::StartsWith("|0|"));
  EXPECT_THAT(one_by_one.at("D"), ::testing::HasSubstr("LogPoolNotExist"));
  auto first_a = (*ds)->QueryData(host::Context(), QueryCall(settings, {queries[0]}));
  ASSERT_THAT(first_a, base::IsOk());
  EXPECT_NE(one_by_one.at("A"), Answers(*first_a).at("A")) << "the later query with id A wins";

  struct Case {
    std::optional<std::string> count;
    int64_t want_in_flight;
  } cases[] = {{"2", 2}, {"3", 3}, {"10", 6}, {"20", 6}, {std::nullopt, 6}, {"0", 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count.value_or("unset"));
    EXPECT_EQ(call(c.count), one_by_one);
    EXPECT_EQ(service.mock().MaxSearchesInFlight(), c.want_in_flight);
  }
}

}  // namespace
