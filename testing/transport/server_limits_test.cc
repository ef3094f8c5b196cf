// The Grafana server's response limit against the mock service: every request of a data source
// (searches, health checks, editor calls) reads at most the call's limit of an answer's body,
// and a query's debug line names the limits of its call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/plugin/plugin_testing.h"
#include "testing/mockorva/sized_answer.h"
#include "testing/transport/transport_fixture.h"

namespace {

using mockorva::Fault;
using plugin::testing::KeptReplies;
using ::testing::HasSubstr;
using transport_testing::AnswerText;
using transport_testing::Eventually;
using transport_testing::HealthCall;
using transport_testing::MockService;
using transport_testing::Query;
using transport_testing::QueryCall;
using transport_testing::QuietLogger;
using transport_testing::ResourceCall;
using Config = std::map<std::string, std::string>;

std::string TooLarge(int64_t limit) {
  return "error: http: response body too large, response limit is set to: " + std::to_string(limit);
}
// The text of a request to `action` refused for its answer's size.
std::string Refused(const std::string& action, int64_t limit) {
  return "HttpError: read response from:[/" + action + "] error=" + TooLarge(limit) +
         "\ncaused by: " + TooLarge(limit);
}

class ResponseLimitTest : public ::testing::Test {
 protected:
  std::unique_ptr<plugin::Datasource> Instance(int64_t process_limit = 0,
                                               host::Logger& logger = QuietLogger()) {
    plugin::TransportOptions options = service_.Options();
    options.responseLimit = process_limit;
    auto ds = plugin::NewDatasource(host::Context(), settings_, logger, options);
    EXPECT_THAT(ds, base::IsOk());
    return ds.ok() ? std::move(ds).value() : nullptr;
  }
  // A call of `queries` that came with Grafana's settings `config`.
  host::QueryDataRequest Call(std::vector<host::DataQuery> queries, Config config) const {
    host::QueryDataRequest req = QueryCall(settings_, std::move(queries));
    req.plugin_context.grafana_config = std::move(config);
    return req;
  }

  MockService service_{false};
  const host::DataSourceInstanceSettings settings_ = service_.Settings("ds-1");
};

// A search whose answer is `size` bytes, beside a normal one, one after the other: the first
// fails past the limit (declared or not), the second is answered as without a limit.
TEST_F(ResponseLimitTest, SearchAnswersAroundTheLimit) {
  constexpr int64_t kLimit = 4000;
  struct Case {
    const char* name;
    std::optional<std::string> setting;  // GF_RESPONSE_LIMIT of the call
    int64_t process;                     // GF_DATAPROXY_RESPONSE_LIMIT of the process
    size_t size;
    bool declared;  // the answer states its length
    int64_t want;   // the limit it fails with; 0: answered
  } cases[] = {
      {"just under", "4000", 0, kLimit - 1, true, 0},
      {"at the limit", "4000", 0, kLimit, true, 0},
      {"just over", "4000", 0, kLimit + 1, true, kLimit},
      {"just under, undeclared", "4000", 0, kLimit - 1, false, 0},
      {"at the limit, undeclared", "4000", 0, kLimit, false, 0},
      {"just over, undeclared", "4000", 0, kLimit + 1, false, kLimit},
      {"far over", "4000", 0, 50 * kLimit, true, kLimit},
      {"far over, undeclared", "4000", 0, 50 * kLimit, false, kLimit},
      {"the call's limit above the process's", "4000", 3000, kLimit, true, 0},
      {"the call's limit below the process's", "3000", 5000, kLimit, true, 3000},
      {"the process's limit", std::nullopt, 3000, kLimit, false, 3000},
      {"the call's 0 leaves the process's", "0", 3000, kLimit, true, 3000},
      {"an unreadable one too", "4 kB", 3000, kLimit, true, 3000},
      {"no limit at all", std::nullopt, 0, 50 * kLimit, false, 0},
  };
  auto plain = Instance();
  auto expected_b =
      plain->QueryData(host::Context(), QueryCall(settings_, {Query("B", "ops-project", "audit")}));
  ASSERT_THAT(expected_b, base::IsOk());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ds = Instance(c.process);
    Config config = {{"GF_CONCURRENT_QUERY_COUNT", "1"}};  // A's search first
    if (c.setting) config["GF_RESPONSE_LIMIT"] = *c.setting;
    service_.mock().Push("GetLogs", Fault::Sized(c.size, c.declared));
    auto resp = ds->QueryData(
        host::Context(),
        Call({Query("A", "demo-project", "app-logs"), Query("B", "ops-project", "audit")}, config));
    ASSERT_THAT(resp, base::IsOk());
    const host::DataResponse& a = resp->responses["A"];
    if (c.want == 0) {
      EXPECT_EQ(a.error, "");
      ASSERT_EQ(a.frames.size(), 1u);
      EXPECT_EQ(a.frames[0].rows(), static_cast<size_t>(mockorva::SizedAnswer(c.size).records()));
    } else {
      EXPECT_EQ(a.error, Refused("GetLogs", c.want));
      EXPECT_EQ(a.status, 400);
      EXPECT_TRUE(a.frames.empty());
    }
    EXPECT_EQ(AnswerText(resp->responses["B"]), AnswerText(expected_b->responses["B"]));
  }
}

// The limit holds for every request of the data source, not only searches.
TEST_F(ResponseLimitTest, HealthChecksAndEditorCallsAreLimitedToo) {
  auto ds = Instance();
  struct Case {
    const char* name;
    std::string action;                             // what the call asks of the service first
    std::function<std::string(const Config&)> run;  // the call's error text, "" on success
  } cases[] = {
      {"health check", "GetUserStatus",
       [&](const Config& config) {
         auto req = HealthCall(settings_);
         req.plugin_context.grafana_config = config;
         auto result = ds->CheckHealth(host::Context(), req);
         return result.ok() && result->status == host::HealthStatus::kOk ? std::string()
                                                                         : result->message;
       }},
      {"projects", "ListProjects", nullptr},
      {"logpools", "ListLogPools", nullptr},
      {"validate", "GetUserStatus", nullptr},
      {"variable", "GetLogs", nullptr},
  };
  const std::map<std::string, std::string> bodies = {
      {"projects", "{}"},
      {"logpools", R"({"project":"demo-project"})"},
      {"validate", R"({"endpoint":")" + service_.mock().DirectEndpoint() +
                       R"(","accessKeyId":"mock-access-key-id",)"
                       R"("accessKeySecret":"mock-access-key-secret"})"},
      {"variable", R"({"project":"demo-project","logpool":"app-logs","query":"*",)"
                   R"("from":"1","to":"9999999999999"})"},
  };
  for (auto& c : cases) {
    if (c.run) continue;
    const std::string path = c.name;
    c.run = [&, path](const Config& config) {
      auto req = ResourceCall(settings_, path, bodies.at(path));
      req.plugin_context.grafana_config = config;
      KeptReplies sender;
      EXPECT_THAT(ds->CallResource(host::Context(), req, sender), base::IsOk());
      if (sender.replies.size() != 1) return std::string("no single reply");
      const auto& reply = sender.replies[0];
      return reply.status == 200 ? std::string() : reply.body;
    };
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run({{"GF_RESPONSE_LIMIT", "100000"}}), "");
    const std::string refused = c.run({{"GF_RESPONSE_LIMIT", "20"}});
    if (std::string(c.name) == "health check") {
      EXPECT_EQ(refused, Refused(c.action, 20));
    } else {
      // The error reply, JSON-encoded.
      EXPECT_THAT(refused,
                  HasSubstr("read response from:[/" + c.action + "] error=" + TooLarge(20)));
    }
  }
}

// A 64 MiB answer under a 1 MB limit: refused with the limit's text once the limit is passed,
// the service sees the client close the connection before the answer was sent, and the next
// call goes on a connection of its own.
TEST_F(ResponseLimitTest, LargeAnswerIsRefusedWithoutReadingIt) {
  auto ds = Instance();
  const Config config = {{"GF_RESPONSE_LIMIT", "1000000"}};
  for (bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "declared length" : "undeclared length");
    const int64_t cut_short = service_.mock().AnswersCutShort();
    service_.mock().Push("GetLogs", Fault::Sized(size_t{64} << 20, declared));
    auto resp =
        ds->QueryData(host::Context(), Call({Query("A", "demo-project", "app-logs")}, config));
    ASSERT_THAT(resp, base::IsOk());
    EXPECT_EQ(resp->responses["A"].error, Refused("GetLogs", 1000000));
    EXPECT_TRUE(Eventually([&] { return service_.mock().AnswersCutShort() == cut_short + 1; }));

    const int64_t connections = service_.stats().connections;
    resp = ds->QueryData(host::Context(), Call({Query("A", "demo-project", "app-logs")}, config));
    ASSERT_THAT(resp, base::IsOk());
    EXPECT_EQ(resp->responses["A"].error, "");
    EXPECT_EQ(service_.stats().connections, connections + 1);
  }
}

// The debug line of each query names the limits of its call.
TEST_F(ResponseLimitTest, QueryLogsTheLimitsOfItsCall) {
  struct Case {
    Config config;
    int64_t process;
    std::string want_limit, want_count;
  } cases[] = {
      {{}, 0, "0", "8"},
      {{}, 2048, "2048", "8"},
      {{{"GF_RESPONSE_LIMIT", "1000000"}, {"GF_CONCURRENT_QUERY_COUNT", "3"}},
       2048,
       "1000000",
       "3"},
      {{{"GF_CONCURRENT_QUERY_COUNT", "20"}}, 0, "0", "10"},
  };
  for (const auto& c : cases) {
    plugin::testing::CapturedLog log;
    auto ds = Instance(c.process, log.logger());
    ASSERT_THAT(
        ds->QueryData(host::Context(), Call({Query("A", "ops-project", "audit")}, c.config)),
        base::IsOk());
    const auto line = log.Find("QueryData query limits");
    EXPECT_EQ(line.level, "debug");
    EXPECT_EQ(line.Keys(),
              (std::vector<std::string>{"refId", "responseLimit", "concurrentQueryCount"}));
    EXPECT_EQ(line.Get("responseLimit"), c.want_limit);
    EXPECT_EQ(line.Get("concurrentQueryCount"), c.want_count);
  }
}

}  // namespace
