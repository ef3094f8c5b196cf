// Starts the plug-in executable as Grafana does and talks to it over the socket it names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/error_matchers.h"
#include "testing/testhost/testhost.h"

namespace {

// How long the plug-in may take to end once told to: a bound that only catches a hang. Under
// ThreadSanitizer, beside the load test on a two-core machine, a clean exit has taken over 2 s.
constexpr std::chrono::seconds kExitWait(10);

using ::base::IsOk;
using testhost::DataSource;
using testhost::DataSourceContext;
using testhost::PluginProcess;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kUnmarshalPrefix[] = "could not unmarshal datasource settings: ";

std::string Executable() { return ZO_PLUGIN_EXE; }

bool IsSocket(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::unique_ptr<PluginProcess> StartPlugin(std::map<std::string, std::string> env = {}) {
  auto p = PluginProcess::Start({Executable(), std::move(env), true, std::chrono::seconds(30)});
  EXPECT_THAT(p, IsOk());
  return p.ok() ? std::move(p).value() : nullptr;
}

grpc::Status Shutdown(PluginProcess& p) {
  grpc::ClientContext cc;
  testhost::SetDeadline(cc, std::chrono::seconds(2));
  plugin::Empty in;
  plugin::Empty out;
  return p.controller().Shutdown(&cc, in, &out);
}

grpc::health::v1::HealthCheckResponse::ServingStatus Health(PluginProcess& p,
                                                            const std::string& service) {
  grpc::ClientContext cc;
  testhost::SetDeadline(cc, std::chrono::seconds(10));
  grpc::health::v1::HealthCheckRequest req;
  req.set_service(service);
  grpc::health::v1::HealthCheckResponse resp;
  grpc::Status st = p.health().Check(&cc, req, &resp);
  EXPECT_TRUE(st.ok()) << st.error_message();
  return resp.status();
}

grpc::Status Query(PluginProcess& p, const DataSource& ds, pluginv2::DataFrameFormat format,
                   pluginv2::QueryDataResponse* resp) {
  grpc::ClientContext cc;
  testhost::SetDeadline(cc, std::chrono::seconds(30));
  pluginv2::QueryDataRequest req;
  *req.mutable_plugincontext() = DataSourceContext(ds);
  req.set_format(format);
  *req.add_queries() = testhost::Query("A", "{}", 1700000000000, 1700003600000);
  *req.add_queries() = testhost::Query("B", "{}", 1700000000000, 1700003600000);
  return p.data().QueryData(&cc, req, resp);
}

pluginv2::CheckHealthResponse CheckHealth(PluginProcess& p, const DataSource& ds) {
  grpc::ClientContext cc;
  testhost::SetDeadline(cc, std::chrono::seconds(30));
  pluginv2::CheckHealthRequest req;
  *req.mutable_plugincontext() = DataSourceContext(ds);
  pluginv2::CheckHealthResponse resp;
  grpc::Status st = p.diagnostics().CheckHealth(&cc, req, &resp);
  EXPECT_TRUE(st.ok()) << st.error_message();
  return resp;
}

// Every stderr line must be a JSON object the host can parse: string @level among the known
// ones, string @message and @timestamp in the one layout the host reads.
void ExpectHostParsableLogLines(const std::vector<std::string>& lines) {
  std::regex ts(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}(Z|[+-]\d\d:\d\d)$)");
  simdjson::dom::parser parser;
  for (const std::string& line : lines) {
    simdjson::dom::object obj;
    ASSERT_EQ(parser.parse(line).get(obj), simdjson::SUCCESS) << line;
    std::string_view level;
    std::string_view message;
    std::string_view stamp;
    ASSERT_EQ(obj["@level"].get(level), simdjson::SUCCESS) << line;
    ASSERT_EQ(obj["@message"].get(message), simdjson::SUCCESS) << line;
    ASSERT_EQ(obj["@timestamp"].get(stamp), simdjson::SUCCESS) << line;
    EXPECT_THAT((std::vector<std::string>{"trace", "debug", "info", "warn", "error"}),
                ::testing::Contains(std::string(level)))
        << line;
    EXPECT_TRUE(std::regex_match(std::string(stamp), ts)) << line;
  }
}

TEST(HostE2ETest, StartedByHandPrintsNoticeAndExits1) {
  auto r = testhost::RunToExit(Executable(), {}, std::chrono::seconds(30));
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->status, 1);
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->err,
            "This binary is a plugin. These are not meant to be executed directly.\n"
            "Please execute the program that consumes these plugins, which will\n"
            "load any plugins automatically\n");
}

// One session as the host runs it: handshake, health, the failure modes of a data source whose
// settings do not parse, unrouted resources, streams, two data sources at once, a settings
// change, SIGINT, Shutdown, and the log lines.
TEST(HostE2ETest, HostSession) {
  auto p = StartPlugin();
  ASSERT_NE(p, nullptr);

  // Handshake: "1|2|unix|<path>|grpc|\n" and nothing before it; the socket exists.
  const auto& hs = p->handshake();
  EXPECT_EQ(hs.line, "1|2|unix|" + hs.address + "|grpc|\n");
  EXPECT_TRUE(IsSocket(hs.address)) << hs.address;
  EXPECT_EQ(Health(*p, "plugin"), grpc::health::v1::HealthCheckResponse::SERVING);
  EXPECT_EQ(Health(*p, ""), grpc::health::v1::HealthCheckResponse::SERVING);

  const DataSource broken{10, "broken", "Broken", "", "{\"timeInterval\":", {}, 5};
  const DataSource good{1, "ds-1", "Good", "", "{}", {{"accessKeyId", "AKID"}}, 5};
  const DataSource other{2, "ds-2", "Other", "", "{\"timeInterval\":\"1m\"}", {}, 5};

  // Malformed settings: the query call fails as a whole, the health check reports the error,
  // the resource call fails, and so does a stream call (after the instance lookup).
  {
    pluginv2::QueryDataResponse resp;
    grpc::Status st = Query(*p, broken, pluginv2::ARROW, &resp);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::UNKNOWN);
    EXPECT_THAT(st.error_message(), StartsWith(kUnmarshalPrefix));
    EXPECT_EQ(resp.responses_size(), 0);

    pluginv2::CheckHealthResponse health = CheckHealth(*p, broken);
    EXPECT_EQ(health.status(), pluginv2::CheckHealthResponse::ERROR);
    EXPECT_THAT(health.message(), StartsWith(kUnmarshalPrefix));

    auto r = testhost::CallResource(*p, DataSourceContext(broken), "GET", "projects");
    EXPECT_EQ(r.status.error_code(), grpc::StatusCode::UNKNOWN);
    EXPECT_THAT(r.status.error_message(), StartsWith(kUnmarshalPrefix));
    EXPECT_TRUE(r.messages.empty());

    grpc::ClientContext cc;
    pluginv2::SubscribeStreamRequest req;
    *req.mutable_plugincontext() = DataSourceContext(broken);
    pluginv2::SubscribeStreamResponse sresp;
    grpc::Status sst = p->stream().SubscribeStream(&cc, req, &sresp);
    EXPECT_EQ(sst.error_code(), grpc::StatusCode::UNKNOWN);
  }

  // A path that matches no route: one reply, 404, the fixed body, no headers.
  {
    auto r = testhost::CallResource(*p, DataSourceContext(good), "GET", "nowhere");
    ASSERT_TRUE(r.status.ok()) << r.status.error_message();
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].code(), 404);
    EXPECT_EQ(r.messages[0].body(), "{\"message\":\"resource not found\"}");
    EXPECT_TRUE(r.messages[0].headers().empty());
  }

  // A request above gRPC's default 4 MiB receive limit still arrives.
  {
    auto r = testhost::CallResource(*p, DataSourceContext(good), "POST", "nowhere",
                                    std::string(6 << 20, 'x'));
    ASSERT_TRUE(r.status.ok()) << r.status.error_message();
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].code(), 404);
  }

  // Stream calls: unimplemented.
  {
    grpc::ClientContext c1;
    pluginv2::SubscribeStreamRequest sub;
    *sub.mutable_plugincontext() = DataSourceContext(good);
    pluginv2::SubscribeStreamResponse sub_resp;
    grpc::Status st = p->stream().SubscribeStream(&c1, sub, &sub_resp);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(st.error_message(), "unimplemented");

    grpc::ClientContext c2;
    pluginv2::PublishStreamRequest pub;
    *pub.mutable_plugincontext() = DataSourceContext(good);
    pluginv2::PublishStreamResponse pub_resp;
    EXPECT_EQ(p->stream().PublishStream(&c2, pub, &pub_resp).error_code(),
              grpc::StatusCode::UNIMPLEMENTED);

    grpc::ClientContext c3;
    pluginv2::RunStreamRequest run;
    *run.mutable_plugincontext() = DataSourceContext(good);
    auto reader = p->stream().RunStream(&c3, run);
    pluginv2::StreamPacket packet;
    EXPECT_FALSE(reader->Read(&packet));
    EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::UNIMPLEMENTED);
  }

  // Queries on a data source whose settings parse are answered per query, in the requested
  // format, whatever each query's own outcome.
  for (auto format : {pluginv2::ARROW, pluginv2::JSON}) {
    pluginv2::QueryDataResponse resp;
    grpc::Status st = Query(*p, good, format, &resp);
    ASSERT_TRUE(st.ok()) << st.error_message();
    ASSERT_EQ(resp.responses_size(), 2);
    for (const char* ref : {"A", "B"}) {
      const auto& dr = resp.responses().at(ref);
      EXPECT_EQ(dr.format(), format) << ref;
      EXPECT_GE(dr.status(), 100) << ref;
      EXPECT_LE(dr.status(), 599) << ref;
    }
  }

  // Two data sources at once, several calls each.
  {
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        const DataSource& ds = t % 2 ? good : other;
        for (int i = 0; i < 5; ++i) {
          auto r = testhost::CallResource(*p, DataSourceContext(ds), "GET", "none");
          if (r.status.ok() && r.messages.size() == 1 && r.messages[0].code() == 404) ++ok;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 40);
  }

  // A settings change: the next call sees the new settings (a new instance is made from them).
  {
    DataSource changing{3, "ds-3", "Changing", "", "{}", {}, 100};
    EXPECT_THAT(CheckHealth(*p, changing).message(), ::testing::Not(HasSubstr(kUnmarshalPrefix)));
    changing.last_updated_ms = 200;
    changing.json = "{\"timeInterval\":5}";
    EXPECT_THAT(CheckHealth(*p, changing).message(), StartsWith(kUnmarshalPrefix));
    changing.last_updated_ms = 300;
    changing.json = "{}";
    EXPECT_THAT(CheckHealth(*p, changing).message(), ::testing::Not(HasSubstr(kUnmarshalPrefix)));
  }

  // Metrics: process metrics and the plug-in's own counters.
  {
    grpc::ClientContext cc;
    pluginv2::CollectMetricsRequest req;
    pluginv2::CollectMetricsResponse resp;
    ASSERT_TRUE(p->diagnostics().CollectMetrics(&cc, req, &resp).ok());
    const std::string& text = resp.metrics().prometheus();
    for (const char* want :
         {"process_cpu_seconds_total ", "process_resident_memory_bytes ", "process_open_fds ",
          "process_start_time_seconds ", "process_heap_allocated_bytes ",
          "grafana_plugin_request_total{endpoint=\"callResource\",status=\"ok\"} ",
          "grafana_plugin_request_total{endpoint=\"queryData\",status=\"error\"} ",
          "grafana_plugin_request_duration_seconds_count{endpoint=\"queryData\"} "}) {
      EXPECT_THAT(text, HasSubstr(want));
    }
  }

  // SIGINT is ignored, as the host's own plug-ins ignore it.
  p->Signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Health(*p, "plugin"), grpc::health::v1::HealthCheckResponse::SERVING);

  // Shutdown ends the process with status 0 and removes the socket.
  EXPECT_TRUE(Shutdown(*p).ok());
  auto status = p->Wait(kExitWait);
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(IsSocket(hs.address));
  EXPECT_EQ(::access(hs.address.c_str(), F_OK), -1);

  std::vector<std::string> lines = p->StderrLines();
  ExpectHostParsableLogLines(lines);
  int resource_lines = 0;
  for (const std::string& line : lines) {
    if (line.find("\"@message\":\"CallResource called\"") == std::string::npos) continue;
    ++resource_lines;
    EXPECT_THAT(line, StartsWith("{\"@level\":\"info\",\"@message\":\"CallResource called\","));
  }
  // One per call that reached an instance: nowhere, the large body, 40 concurrent ones.
  EXPECT_EQ(resource_lines, 42);
  EXPECT_THAT(lines, ::testing::Contains(
                         HasSubstr("\"path\":\"nowhere\",\"method\":\"GET\",\"uid\":\"ds-1\"}")));
  for (const std::string& line : lines) EXPECT_THAT(line, ::testing::Not(HasSubstr("AKID")));
}

TEST(HostE2ETest, SigtermEndsCleanly) {
  auto p = StartPlugin();
  ASSERT_NE(p, nullptr);
  std::string socket = p->handshake().address;
  EXPECT_EQ(Health(*p, "plugin"), grpc::health::v1::HealthCheckResponse::SERVING);
  p->Signal(SIGTERM);
  auto status = p->Wait(kExitWait);
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(::access(socket.c_str(), F_OK), -1);
  ExpectHostParsableLogLines(p->StderrLines());
}

TEST(HostE2ETest, ListenerPlaceFollowsTheEnvironment) {
  char dir_template[] = "/tmp/zo-e2e-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  std::string dir = dir_template;
  {
    auto p = StartPlugin({{"PLUGIN_UNIX_SOCKET_DIR", dir},
                          {"PLUGIN_UNIX_SOCKET_GROUP", std::to_string(::getgid())}});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->handshake().network, "unix");
    EXPECT_THAT(p->handshake().address, StartsWith(dir + "/plugin"));
    struct stat st {};
    ASSERT_EQ(::stat(p->handshake().address.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, ::getgid());
    EXPECT_EQ(Health(*p, "plugin"), grpc::health::v1::HealthCheckResponse::SERVING);
    EXPECT_TRUE(Shutdown(*p).ok());
    auto status = p->Wait(kExitWait);
    ASSERT_THAT(status, IsOk());
    EXPECT_EQ(*status, 0);
  }
  {
    auto p = StartPlugin({{"PLUGIN_NETWORK", "tcp"}});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->handshake().network, "tcp");
    EXPECT_THAT(p->handshake().address, StartsWith("127.0.0.1:"));
    EXPECT_EQ(Health(*p, "plugin"), grpc::health::v1::HealthCheckResponse::SERVING);
    EXPECT_TRUE(Shutdown(*p).ok());
    auto status = p->Wait(kExitWait);
    ASSERT_THAT(status, IsOk());
    EXPECT_EQ(*status, 0);
  }
  EXPECT_EQ(::rmdir(dir.c_str()), 0);  // empty again: the socket was removed
}

}  // namespace
