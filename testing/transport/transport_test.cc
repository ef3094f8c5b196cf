// The data source's kept connections and its queries side by side, against the mock service
// over HTTP and HTTPS: what the mock accepted (connections, TLS handshakes) shows the reuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/server/instance_manager.h"
#include "pkg/plugin/plugin_testing.h"
#include "sdk/orva/curl_client.h"
#include "testing/transport/transport_fixture.h"

namespace {

using plugin::testing::KeptReplies;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using transport_testing::Answers;
using transport_testing::Eventually;
using transport_testing::HealthCall;
using transport_testing::MockService;
using transport_testing::Query;
using transport_testing::QueryCall;
using transport_testing::QuietLogger;
using transport_testing::ResourceCall;
using Ms = std::chrono::milliseconds;

class TransportTest : public ::testing::TestWithParam<bool> {
 protected:
  bool tls() const { return GetParam(); }

  std::unique_ptr<plugin::Datasource> NewInstance(const host::DataSourceInstanceSettings& s,
                                                  plugin::TransportOptions options,
                                                  host::Logger& logger = QuietLogger()) {
    auto ds = plugin::NewDatasource(host::Context(), s, logger, std::move(options));
    EXPECT_THAT(ds, base::IsOk());
    return ds.ok() ? std::move(ds).value() : nullptr;
  }

  // One call of each kind the data source answers, all expected to succeed.
  static void QueryOnce(plugin::Datasource& ds, const host::DataSourceInstanceSettings& s) {
    auto resp =
        ds.QueryData(host::Context(), QueryCall(s, {Query("A", "demo-project", "app-logs")}));
    ASSERT_THAT(resp, base::IsOk());
    EXPECT_EQ(resp->responses["A"].error, "");
  }
  static void HealthOnce(plugin::Datasource& ds, const host::DataSourceInstanceSettings& s) {
    auto result = ds.CheckHealth(host::Context(), HealthCall(s));
    ASSERT_THAT(result, base::IsOk());
    EXPECT_EQ(result->status, host::HealthStatus::kOk) << result->message;
  }
  static void ResourceOnce(plugin::Datasource& ds, const host::DataSourceInstanceSettings& s) {
    KeptReplies sender;
    EXPECT_THAT(ds.CallResource(host::Context(), ResourceCall(s, "projects"), sender),
                base::IsOk());
    ASSERT_EQ(sender.replies.size(), 1u);
    EXPECT_EQ(sender.replies[0].status, 200) << sender.replies[0].body;
  }

  MockService service_{tls()};
};

TEST_P(TransportTest, CallsOfOneDataSourceShareOneConnection) {
  const auto settings = service_.Settings("ds-1");
  auto ds = NewInstance(settings, service_.Options());
  for (int i = 0; i < 4; ++i) {
    QueryOnce(*ds, settings);
    HealthOnce(*ds, settings);
    ResourceOnce(*ds, settings);
  }
  const auto stats = service_.stats();
  EXPECT_EQ(stats.connections, 1);
  if (tls()) {
    EXPECT_EQ(stats.tlsFullHandshakes, 1);
  }
}

TEST_P(TransportTest, EachDataSourceHasItsOwnConnections) {
  const auto a = service_.Settings("ds-a");
  const auto b = service_.Settings("ds-b");
  auto ds_a = NewInstance(a, service_.Options());
  auto ds_b = NewInstance(b, service_.Options());
  for (int i = 0; i < 3; ++i) {
    QueryOnce(*ds_a, a);
    QueryOnce(*ds_b, b);
  }
  EXPECT_EQ(service_.stats().connections, 2);
  EXPECT_EQ(service_.stats().open, 2);
  ds_b.reset();  // a dropped instance closes its connections
  EXPECT_TRUE(Eventually([&] { return service_.stats().open == 1; }));
}

// Without a kept transport (the behaviour before) every call opened a connection of its own.
TEST_P(TransportTest, UnsharedTransportOpensAConnectionPerCall) {
  const auto settings = service_.Settings("ds-1");
  plugin::TransportOptions options = service_.Options();
  options.shared = false;
  auto ds = NewInstance(settings, options);
  for (int i = 0; i < 3; ++i) QueryOnce(*ds, settings);
  EXPECT_EQ(service_.stats().connections, 3);
  EXPECT_TRUE(Eventually([&] { return service_.stats().open == 0; }));
}

TEST_P(TransportTest, IdleConnectionsCloseAfterTheIdleLimit) {
  const auto settings = service_.Settings("ds-1");
  plugin::TransportOptions options = service_.Options();
  options.http.idleConnTimeout = Ms(300);
  auto ds = NewInstance(settings, options);
  QueryOnce(*ds, settings);
  QueryOnce(*ds, settings);  // within the limit: the same connection
  EXPECT_EQ(service_.stats().connections, 1);

  std::this_thread::sleep_for(Ms(400));
  QueryOnce(*ds, settings);  // the idle one is closed, a new one made
  EXPECT_EQ(service_.stats().connections, 2);
  EXPECT_TRUE(Eventually([&] { return service_.stats().open == 1; }));
  if (tls()) {
    EXPECT_GE(service_.stats().tlsResumed, 1);  // the new one resumed the session
  }

  ds->Dispose();
  EXPECT_TRUE(Eventually([&] { return service_.stats().open == 0; }));
}

// An instance nobody calls any more closes its connections past their idle limit all the same:
// when another instance's exchange sweeps them (at most once a second), or when the process,
// gone quiet, closes every expired one.
TEST_P(TransportTest, ExpiredIdleConnectionsCloseWithoutAnotherCallOfTheirOwn) {
  const auto settings = service_.Settings("ds-1");
  const auto other = service_.Settings("ds-2");
  plugin::TransportOptions short_limit = service_.Options();
  short_limit.http.idleConnTimeout = Ms(200);
  auto unused = NewInstance(settings, short_limit);
  auto busy = NewInstance(other, service_.Options());
  QueryOnce(*unused, settings);
  QueryOnce(*busy, other);
  std::this_thread::sleep_for(Ms(1100));
  EXPECT_EQ(service_.stats().open, 2);
  QueryOnce(*busy, other);
  EXPECT_TRUE(Eventually([&] { return service_.stats().open == 1; }));

  QueryOnce(*unused, settings);
  orva::CloseExpiredIdleConnections();  // none has expired yet
  std::this_thread::sleep_for(Ms(100));
  EXPECT_EQ(service_.stats().open, 2);
  std::this_thread::sleep_for(Ms(200));
  orva::CloseExpiredIdleConnections();
  EXPECT_TRUE(Eventually([&] { return service_.stats().open == 1; }));
}

// The host renews an instance when its settings change: the old one is disposed of at once, and
// its connections close when the call still running on it ends, not before.
TEST_P(TransportTest, RenewedInstanceClosesItsConnectionsOnceItsCallsEnd) {
  host::InstanceManager instances([&](const host::DataSourceInstanceSettings& s)
                                      -> base::Result<std::unique_ptr<host::Instance>> {
    ASSIGN_OR_RETURN(std::unique_ptr<plugin::Datasource> ds,
                     plugin::NewDatasource(host::Context(), s, QuietLogger(), service_.Options()));
    return std::unique_ptr<host::Instance>(std::move(ds));
  });
  auto call = [&](const host::DataSourceInstanceSettings& s) {
    auto req = QueryCall(s, {Query("A", "demo-project", "app-logs")});
    auto instance = instances.Get(req.plugin_context, "");
    EXPECT_THAT(instance, base::IsOk());
    if (!instance.ok()) return std::string("no instance");
    auto resp = (*instance)->QueryData(host::Context(), req);
    return resp.ok() ? resp->responses["A"].error : resp.error().ToString();
  };

  const auto v1 = service_.Settings("ds-1", 1);
  EXPECT_EQ(call(v1), "");
  EXPECT_EQ(service_.stats().open, 1);

  // A call on the first instance still waiting for its answer while the settings change.
  service_.mock().Push("GetLogs", mockorva::Fault::DelayHeaders(Ms(500)));
  auto slow = std::async(std::launch::async, [&] { return call(v1); });
  ASSERT_TRUE(Eventually([&] { return service_.mock().Requests().size() == 2; }));
  const auto v2 = service_.Settings("ds-1", 2);
  EXPECT_EQ(call(v2), "");  // a new instance, a new connection
  EXPECT_EQ(service_.stats().connections, 2);
  EXPECT_EQ(service_.stats().open, 2);  // the old instance's call is still running

  EXPECT_EQ(slow.get(), "");
  EXPECT_TRUE(Eventually([&] { return service_.stats().open == 1; }));
  EXPECT_EQ(call(v2), "");
  EXPECT_EQ(service_.stats().connections, 2);
}

// Per query (reference id and log pool), the messages of its log lines in order.
std::map<std::string, std::vector<std::string>> LinesByQuery(
    const plugin::testing::CapturedLog& log) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& line : log.Lines()) {
    const std::string ref_id = line.Text("refId");
    if (ref_id != "<absent>") out[ref_id + " " + line.Text("logpool")].push_back(line.message);
  }
  return out;
}

TEST_P(TransportTest, QueriesOfACallRunSideBySideWithTheSameAnswer) {
  const auto settings = service_.Settings("ds-1");
  // "A" twice (the later one wins), a query failing before any request, one the service
  // refuses, and one more: four searches.
  const std::vector<host::DataQuery> queries = {
      Query("A", "demo-project", "app-logs"),     Query("B", "", "app-logs"),
      Query("C", "demo-project", "no-such-pool"), Query("A", "demo-project", "access-logs"),
      Query("D", "ops-project", "audit"),
  };
  const auto req = QueryCall(settings, queries);

  plugin::testing::CapturedLog one_by_one_log;
  plugin::TransportOptions one_by_one_options = service_.Options();
  one_by_one_options.maxConcurrentQueries = 1;
  auto one_by_one = NewInstance(settings, one_by_one_options, one_by_one_log.logger());
  auto expected = one_by_one->QueryData(host::Context(), req);
  ASSERT_THAT(expected, base::IsOk());

  plugin::testing::CapturedLog log;
  auto ds = NewInstance(settings, service_.Options(), log.logger());
  HealthOnce(*ds, settings);  // a kept connection and, over TLS, a session to resume
  log.Clear();
  const Ms delay(600);
  for (int i = 0; i < 4; ++i) service_.mock().Push("GetLogs", mockorva::Fault::DelayHeaders(delay));
  const auto start = std::chrono::steady_clock::now();
  auto got = ds->QueryData(host::Context(), req);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_THAT(got, base::IsOk());
  const auto lines = LinesByQuery(log);

  EXPECT_LT(took, 2 * delay) << "four delayed searches did not overlap";
  EXPECT_EQ(Answers(*got), Answers(*expected));
  ASSERT_EQ(got->responses.size(), 4u);
  EXPECT_EQ(got->responses["A"].error, "");
  auto first_a = ds->QueryData(host::Context(), QueryCall(settings, {queries[0]}));
  ASSERT_THAT(first_a, base::IsOk());
  EXPECT_NE(Answers(*got)["A"], Answers(*first_a)["A"]) << "the later query with id A wins";
  EXPECT_EQ(got->responses["B"].error, "project cannot be empty");
  EXPECT_THAT(got->responses["C"].error, HasSubstr("LogPoolNotExist"));
  EXPECT_EQ(got->responses["D"].error, "");
  EXPECT_EQ(log.Messages().front(), "QueryData called");
  EXPECT_EQ(lines, LinesByQuery(one_by_one_log));
  if (tls()) {
    // The searches that needed a connection of their own offered the session of the first. On
    // the client side a TLS 1.3 session resumes once: a connection that starts after another has
    // resumed it, and before that one has read the new ticket the server sent it, finds the
    // session spent and makes a full handshake. So one resumption at least is certain, not all.
    const auto stats = service_.stats();
    EXPECT_EQ(stats.tlsFullHandshakes + stats.tlsResumed, stats.connections);
    EXPECT_GE(stats.tlsResumed, 1);
  }
}

std::string SchemeName(const ::testing::TestParamInfo<bool>& tls) {
  return tls.param ? "Https" : "Http";
}
INSTANTIATE_TEST_SUITE_P(HttpAndHttps, TransportTest, ::testing::Bool(), SchemeName);

// Trusted through the host's CA roots (the search of SSL_CERT_FILE and the usual places) rather
// than a CA file of the transport's own, a new connection resumes the session as well.
TEST(SystemRootsTest, NewConnectionsResumeTheSession) {
  MockService service(true);
  const std::string ca = service.Options().http.caFile;
  ASSERT_FALSE(ca.empty());
  ::setenv("SSL_CERT_FILE", ca.c_str(), 1);  // read once, at this process's first use
  const auto settings = service.Settings("ds-1");
  plugin::TransportOptions options;
  options.http.idleConnTimeout = Ms(100);
  auto ds = plugin::NewDatasource(host::Context(), settings, QuietLogger(), options);
  ASSERT_THAT(ds, base::IsOk());
  for (int i = 0; i < 2; ++i) {
    auto resp = (*ds)->QueryData(host::Context(),
                                 QueryCall(settings, {Query("A", "demo-project", "app-logs")}));
    ASSERT_THAT(resp, base::IsOk());
    EXPECT_EQ(resp->responses["A"].error, "");
    std::this_thread::sleep_for(Ms(200));  // past the idle limit: the next call connects anew
  }
  const auto stats = service.stats();
  EXPECT_EQ(stats.connections, 2);
  EXPECT_EQ(stats.tlsFullHandshakes, 1);
  EXPECT_EQ(stats.tlsResumed, 1);
}

// A URL without a scheme is not guessed at: each kind of call fails with the transport's
// refusal, and nothing reaches the network (a proxy that would have carried the request sees
// nothing).
TEST(BareHostTest, RefusedWithoutARequest) {
  MockService proxy(false);
  const std::string proxy_url = proxy.mock().DirectEndpoint();
  ::setenv("http_proxy", proxy_url.c_str(), 1);
  ::setenv("HTTP_PROXY", proxy_url.c_str(), 1);
  const auto settings = MockService::SettingsFor("bare", "orva.example.com");
  auto ds = plugin::NewDatasource(host::Context(), settings, QuietLogger());
  ASSERT_THAT(ds, base::IsOk());
  const std::string refused = "unsupported protocol scheme \"\"";

  auto resp = (*ds)->QueryData(host::Context(),
                               QueryCall(settings, {Query("A", "demo-project", "app-logs")}));
  ASSERT_THAT(resp, base::IsOk());
  EXPECT_THAT(resp->responses["A"].error, StartsWith("HttpError: "));
  EXPECT_THAT(resp->responses["A"].error, HasSubstr("\"orva.example.com/"));
  EXPECT_THAT(resp->responses["A"].error, HasSubstr(refused));
  EXPECT_EQ(resp->responses["A"].status, 400);

  auto health = (*ds)->CheckHealth(host::Context(), HealthCall(settings));
  ASSERT_THAT(health, base::IsOk());
  EXPECT_EQ(health->status, host::HealthStatus::kError);
  EXPECT_THAT(health->message, HasSubstr(refused));

  for (const std::string path : {"projects", "logpools", "validate"}) {
    KeptReplies sender;
    const std::string body = path == "validate" ? R"({"endpoint":"orva.example.com",)"
                                                  R"("accessKeyId":"k","accessKeySecret":"s"})"
                                                : R"({"project":"demo-project"})";
    EXPECT_THAT((*ds)->CallResource(host::Context(), ResourceCall(settings, path, body), sender),
                base::IsOk());
    ASSERT_EQ(sender.replies.size(), 1u);
    EXPECT_EQ(sender.replies[0].status, 400) << path;
    EXPECT_THAT(sender.replies[0].body, HasSubstr("unsupported protocol scheme")) << path;
  }
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  EXPECT_EQ(proxy.stats().connections, 0);
  EXPECT_TRUE(proxy.mock().Requests().empty());
}

}  // namespace
