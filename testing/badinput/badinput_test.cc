// Bad input from the host, sent to the plug-in process over the real protocol: malformed
// protobuf messages, settings and query JSON of every odd shape, invalid UTF-8 in text fields,
// very long resource paths and bodies. Each gets an error status, a per-query error or an error
// reply; nothing crashes, and after each test a normal query still works and the plug-in's
// threads and descriptors are back where they were.
#include <gmock/gmock.h>
#include <grpcpp/generic/generic_stub.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error_matchers.h"
#include "testing/load/load_driver.h"
#include "testing/mockorva/mock_orva.h"
#include "testing/testhost/testhost.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kKeyId[] = "badinput-key-id";
constexpr char kSecret[] = "badinput-secret";
constexpr int64_t kFromMs = 1797238800000;
constexpr int64_t kToMs = 1797242400000;
constexpr char kGoodQuery[] =
    R"({"queryText":"*","project":"shop","logpool":"raw","format":"table"})";
constexpr char kSettingsError[] = "could not unmarshal datasource settings: ";
constexpr size_t kMiB = 1024 * 1024;

constexpr char kData[] = R"json({"Projects":[{"ProjectName":"shop","Description":"","LogPools":[
  {"LogPoolName":"raw","Logs":[
   {"__time__":1797238810,"time":"2026-12-14T09:00:10Z","host":"a","msg":"ok"},
   {"__time__":1797238870,"time":"2026-12-14T09:01:10Z","host":"b","msg":"ok"}]}]}]})json";

// Stands in for a text field's value when a request is built; replaced in the encoded message by
// as many bytes that are not UTF-8, so every length prefix stays right.
constexpr char kMarker[] = "@@not-utf8@@";
const std::string kNotUtf8("ab\xff\xfe\xc3\x28\xe2\x82z\x80\xbf", sizeof kMarker - 1);

std::string ReplaceMarker(std::string encoded) {
  const size_t at = encoded.find(kMarker);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) encoded.replace(at, kNotUtf8.size(), kNotUtf8);
  return encoded;
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// What came back from a call made with raw bytes.
struct RawReply {
  grpc::Status status;
  std::vector<std::string> messages;
};

// Sends `payload` as the one request message of `method`, as a host with a broken encoder
// would, and reads every reply message.
RawReply CallRaw(const std::shared_ptr<grpc::Channel>& channel, const std::string& method,
                 const std::string& payload) {
  grpc::GenericStub stub(channel);
  grpc::CompletionQueue cq;
  grpc::ClientContext cc;
  testhost::SetDeadline(cc, std::chrono::seconds(60));
  RawReply reply;
  void* tag = nullptr;
  bool ok = false;
  auto next = [&] { return cq.Next(&tag, &ok) && ok; };
  std::unique_ptr<grpc::GenericClientAsyncReaderWriter> call = stub.PrepareCall(&cc, method, &cq);
  call->StartCall(reinterpret_cast<void*>(1));
  if (next()) {
    grpc::Slice slice(payload);
    grpc::ByteBuffer out(&slice, 1);
    call->WriteLast(out, grpc::WriteOptions(), reinterpret_cast<void*>(2));
    if (next()) {
      for (;;) {
        grpc::ByteBuffer in;
        call->Read(&in, reinterpret_cast<void*>(3));
        if (!next()) break;
        std::vector<grpc::Slice> slices;
        (void)in.Dump(&slices);
        std::string msg;
        for (const grpc::Slice& s : slices) {
          msg.append(reinterpret_cast<const char*>(s.begin()), s.size());
        }
        reply.messages.push_back(std::move(msg));
      }
    }
  }
  call->Finish(&reply.status, reinterpret_cast<void*>(4));
  (void)cq.Next(&tag, &ok);
  cq.Shutdown();
  while (cq.Next(&tag, &ok)) {
  }
  return reply;
}

// Every stderr line must stay one JSON object the host can read.
void ExpectHostParsableLogLines(const std::vector<std::string>& lines) {
  simdjson::dom::parser parser;
  for (const std::string& line : lines) {
    simdjson::dom::object obj;
    ASSERT_EQ(parser.parse(line).get(obj), simdjson::SUCCESS) << line.substr(0, 300);
    std::string_view text;
    EXPECT_EQ(obj["@level"].get(text), simdjson::SUCCESS) << line.substr(0, 300);
    EXPECT_EQ(obj["@message"].get(text), simdjson::SUCCESS) << line.substr(0, 300);
  }
}

class BadInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mockorva::Config config;
    config.accessKeyId = kKeyId;
    config.accessKeySecret = kSecret;
    config.dataJson = kData;
    mock_ = new mockorva::MockOrva(config);
    ASSERT_THAT(mock_->Start(), base::IsOk());
    auto p = testhost::PluginProcess::Start({ZO_PLUGIN_EXE, {}, true, std::chrono::seconds(60)});
    ASSERT_THAT(p, base::IsOk());
    plugin_ = std::move(p).value().release();
    // One normal query of each kind first, so the pools are as large as they get.
    ExpectNormalCallsWork();
    auto s = load::SampleProcess(plugin_->pid(), *mock_);
    ASSERT_THAT(s, base::IsOk());
    baseline_ = *s;
  }

  static void TearDownTestSuite() {
    if (plugin_ != nullptr) {
      grpc::ClientContext cc;
      testhost::SetDeadline(cc, std::chrono::seconds(5));
      plugin::Empty in, out;
      (void)plugin_->controller().Shutdown(&cc, in, &out);
      base::Result<int> status = plugin_->Wait(std::chrono::seconds(30));
      EXPECT_THAT(status, base::IsOk());
      if (status.ok()) {
        EXPECT_EQ(*status, 0);
      }
      const std::vector<std::string> lines = plugin_->StderrLines();
      for (const std::string& line : lines) {
        EXPECT_EQ(line.find("Sanitizer"), std::string::npos) << line.substr(0, 300);
      }
      ExpectHostParsableLogLines(lines);
    }
    delete plugin_;
    plugin_ = nullptr;
    delete mock_;
    mock_ = nullptr;
  }

  // After each test: the plug-in still serves, and holds no more threads or descriptors than
  // before but for the connections its data sources keep alive (each case has a data source of
  // its own, which keeps its connection for 30 s). gRPC may start a worker or timer thread of
  // its own at any moment, hence a slack of two; every test makes dozens of calls, so anything
  // left behind per call shows far beyond it.
  void TearDown() override {
    ASSERT_NE(plugin_, nullptr);
    ExpectNormalCallsWork();
    constexpr int64_t kSlack = 2;
    load::ProcessSample now;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      auto s = load::SampleProcess(plugin_->pid(), *mock_);
      ASSERT_THAT(s, base::IsOk());
      now = *s;
      if ((now.threads <= baseline_.threads + kSlack &&
           now.fds_beside_kept() <= baseline_.fds_beside_kept() + kSlack) ||
          std::chrono::steady_clock::now() > limit) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_LE(now.threads, baseline_.threads + kSlack);
    EXPECT_LE(now.fds_beside_kept(), baseline_.fds_beside_kept() + kSlack)
        << "fds " << baseline_.fds << " -> " << now.fds << ", kept connections "
        << baseline_.kept_connections << " -> " << now.kept_connections;
  }

  static testhost::DataSource Good() {
    testhost::DataSource ds;
    ds.id = 1;
    ds.uid = "badinput-good";
    ds.url = mock_->DirectEndpoint();
    ds.secure = {{"accessKeyId", kKeyId}, {"accessKeySecret", kSecret}};
    return ds;
  }

  // A data source of its own for each case, so that its settings are read afresh.
  static testhost::DataSource Fresh(const std::string& json) {
    testhost::DataSource ds = Good();
    ds.id = ++last_id_;
    ds.uid = "badinput-" + std::to_string(ds.id);
    ds.json = json;
    return ds;
  }

  static grpc::Status Query(const testhost::DataSource& ds, const std::vector<std::string>& jsons,
                            pluginv2::QueryDataResponse* resp) {
    return testhost::QueryData(*plugin_, testhost::DataSourceContext(ds), jsons, kFromMs, kToMs,
                               resp);
  }

  static grpc::Status Health(const testhost::DataSource& ds, pluginv2::CheckHealthResponse* resp) {
    return testhost::CheckHealth(*plugin_, testhost::DataSourceContext(ds), resp);
  }

  static void ExpectNormalCallsWork() {
    pluginv2::QueryDataResponse resp;
    grpc::Status st = Query(Good(), {kGoodQuery}, &resp);
    ASSERT_TRUE(st.ok()) << st.error_message();
    const pluginv2::DataResponse& a = resp.responses().at("A");
    EXPECT_EQ(a.error(), "");
    EXPECT_EQ(a.status(), 200);
    EXPECT_EQ(a.frames_size(), 1);
    pluginv2::CheckHealthResponse health;
    st = Health(Good(), &health);
    ASSERT_TRUE(st.ok()) << st.error_message();
    EXPECT_EQ(health.status(), pluginv2::CheckHealthResponse::OK) << health.message();
    testhost::ResourceReply r =
        testhost::CallResource(*plugin_, testhost::DataSourceContext(Good()), "GET", "projects");
    ASSERT_TRUE(r.status.ok()) << r.status.error_message();
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].code(), 200);
  }

  static mockorva::MockOrva* mock_;
  static testhost::PluginProcess* plugin_;
  static load::ProcessSample baseline_;
  static int64_t last_id_;
};

mockorva::MockOrva* BadInputTest::mock_ = nullptr;
testhost::PluginProcess* BadInputTest::plugin_ = nullptr;
load::ProcessSample BadInputTest::baseline_;
int64_t BadInputTest::last_id_ = 100;

// Bytes no encoder of these messages makes: each method answers with an error status (the
// process did not go away: no UNAVAILABLE) and sends no reply message.
TEST_F(BadInputTest, MalformedMessagesGetAnErrorStatus) {
  const struct {
    const char* name;
    std::string bytes;
  } payloads[] = {
      {"truncated varint", "\x08\xff\xff"},
      {"length past the end",
       "\x0a\x40"
       "abc"},
      {"wire type 7", "\x0f"},
      {"end of a group never started", "\x0c"},
      {"varint of eleven bytes", "\x08" + std::string(10, '\xff') + "\x01"},
      {"field number 0", std::string("\x00\x01", 2)},
      {"plug-in context that is no message", "\x0a\x03\xff\xff\xff"},
      {"unknown groups nested 100,000 deep", std::string(100000, '\x5b')},
  };
  const char* methods[] = {"/pluginv2.Data/QueryData", "/pluginv2.Diagnostics/CheckHealth",
                           "/pluginv2.Resource/CallResource",
                           "/pluginv2.Diagnostics/CollectMetrics"};
  for (const char* method : methods) {
    for (const auto& p : payloads) {
      SCOPED_TRACE(std::string(method) + ": " + p.name);
      RawReply r = CallRaw(plugin_->channel(), method, p.bytes);
      EXPECT_FALSE(r.status.ok());
      EXPECT_NE(r.status.error_code(), grpc::StatusCode::UNAVAILABLE) << r.status.error_message();
      EXPECT_TRUE(r.messages.empty());
    }
  }
}

// Settings JSON of every odd shape: a data source whose settings cannot be read fails each call
// with the settings error (health: an error result); odd but readable ones work.
TEST_F(BadInputTest, OddSettingsJson) {
  const std::string big_pad(8 * kMiB, 'x');
  const struct {
    const char* name;
    std::string json;
    bool readable;
  } cases[] = {
      {"array", "[1,2]", false},
      {"string", "\"1m\"", false},
      {"number", "42", false},
      {"empty", "", false},
      {"not JSON", "{timeInterval:1m}", false},
      {"cut short", "{\"timeInterval\":\"1m\"", false},
      {"trailing NUL", std::string("{}\0", 3), false},
      {"timeInterval a number", "{\"timeInterval\":60}", false},
      {"timeInterval an object", "{\"timeInterval\":{\"s\":60}}", false},
      {"nested 100,000 deep", std::string(100000, '['), false},
      {"invalid UTF-8 in a value", "{\"timeInterval\":\"1m" + kNotUtf8 + "\"}", false},
      {"invalid UTF-8 in a key", "{\"" + kNotUtf8 + "\":1}", false},
      {"null", "null", true},
      {"unknown members", "{\"a\":[1,{\"b\":null}],\"timeInterval\":null,\"c\":true}", true},
      {"8 MiB", "{\"timeInterval\":\"1m\",\"pad\":\"" + big_pad + "\"}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testhost::DataSource ds = Fresh(c.json);
    pluginv2::CheckHealthResponse health;
    grpc::Status st = Health(ds, &health);
    ASSERT_TRUE(st.ok()) << st.error_message();
    pluginv2::QueryDataResponse resp;
    grpc::Status qst = Query(ds, {kGoodQuery}, &resp);
    testhost::ResourceReply r =
        testhost::CallResource(*plugin_, testhost::DataSourceContext(ds), "GET", "projects");
    if (c.readable) {
      EXPECT_EQ(health.status(), pluginv2::CheckHealthResponse::OK) << health.message();
      ASSERT_TRUE(qst.ok()) << qst.error_message();
      EXPECT_EQ(resp.responses().at("A").error(), "");
      ASSERT_TRUE(r.status.ok()) << r.status.error_message();
      ASSERT_EQ(r.messages.size(), 1u);
      EXPECT_EQ(r.messages[0].code(), 200);
    } else {
      EXPECT_EQ(health.status(), pluginv2::CheckHealthResponse::ERROR);
      EXPECT_THAT(health.message(), StartsWith(kSettingsError));
      EXPECT_EQ(qst.error_code(), grpc::StatusCode::UNKNOWN);
      EXPECT_THAT(qst.error_message(), StartsWith(kSettingsError));
      EXPECT_EQ(r.status.error_code(), grpc::StatusCode::UNKNOWN);
      EXPECT_THAT(r.status.error_message(), StartsWith(kSettingsError));
    }
  }
}

// Query JSON of every odd shape fails its own query with status 400; the good query beside it
// in the same call is answered as usual.
TEST_F(BadInputTest, OddQueryJsonFailsOnlyItsQuery) {
  const struct {
    const char* name;
    std::string json;
    const char* error;  // the start of the query's error text
  } cases[] = {
      {"not JSON", "queryText=*", "invalid query json: "},
      {"empty", "", "invalid query json: "},
      {"array", "[1,2]", "invalid query json: "},
      {"string", "\"*\"", "invalid query json: "},
      {"project a number", R"({"project":5,"logpool":"raw","queryText":"*"})",
       "invalid query json: "},
      {"queryText an object", R"({"project":"shop","logpool":"raw","queryText":{"q":1}})",
       "invalid query json: "},
      {"nested 100,000 deep", R"({"project":"shop","x":)" + std::string(100000, '['),
       "invalid query json: "},
      {"invalid UTF-8", R"({"project":"shop","logpool":"raw","queryText":")" + kNotUtf8 + "\"}",
       "invalid query json: "},
      {"10 MiB array", "[" + Repeat("1,", 5 * kMiB) + "1]", "invalid query json: "},
      {"10 MiB of unknown member, no project", R"({"pad":")" + std::string(10 * kMiB, 'x') + "\"}",
       "project cannot be empty"},
      {"no such log pool", R"({"project":"shop","logpool":"none","queryText":"*"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pluginv2::QueryDataResponse resp;
    grpc::Status st = Query(Good(), {c.json, kGoodQuery}, &resp);
    ASSERT_TRUE(st.ok()) << st.error_message();
    ASSERT_EQ(resp.responses_size(), 2);
    const pluginv2::DataResponse& a = resp.responses().at("A");
    EXPECT_NE(a.error(), "");
    EXPECT_THAT(a.error(), StartsWith(c.error));
    EXPECT_EQ(a.status(), 400) << a.error();
    EXPECT_EQ(a.frames_size(), 0);
    const pluginv2::DataResponse& b = resp.responses().at("B");
    EXPECT_EQ(b.error(), "");
    EXPECT_EQ(b.frames_size(), 1);
  }
}

// Invalid UTF-8 in fields declared as text: the message is refused as a whole (error status, no
// reply), as the host's own decoder would refuse it.
TEST_F(BadInputTest, InvalidUtf8InTextFieldsIsRefused) {
  using Build = std::function<std::string()>;
  const auto query = [](const std::function<void(pluginv2::QueryDataRequest&)>& edit) -> Build {
    return [edit] {
      pluginv2::QueryDataRequest req;
      *req.mutable_plugincontext() = testhost::DataSourceContext(Good());
      *req.add_queries() = testhost::Query("A", kGoodQuery, kFromMs, kToMs);
      edit(req);
      return ReplaceMarker(req.SerializeAsString());
    };
  };
  const auto settings = [&](const std::function<void(pluginv2::DataSourceInstanceSettings&)>& e) {
    return query([e](pluginv2::QueryDataRequest& r) {
      e(*r.mutable_plugincontext()->mutable_datasourceinstancesettings());
    });
  };
  const auto health = [](const std::function<void(pluginv2::CheckHealthRequest&)>& edit) -> Build {
    return [edit] {
      pluginv2::CheckHealthRequest req;
      *req.mutable_plugincontext() = testhost::DataSourceContext(Good());
      edit(req);
      return ReplaceMarker(req.SerializeAsString());
    };
  };
  const auto resource =
      [](const std::function<void(pluginv2::CallResourceRequest&)>& edit) -> Build {
    return [edit] {
      pluginv2::CallResourceRequest req;
      *req.mutable_plugincontext() = testhost::DataSourceContext(Good());
      req.set_path("projects");
      req.set_method("GET");
      req.set_url("projects");
      edit(req);
      return ReplaceMarker(req.SerializeAsString());
    };
  };
  const struct {
    const char* name;
    const char* method;
    Build build;
  } cases[] = {
      {"refId", "/pluginv2.Data/QueryData",
       query([](auto& r) { r.mutable_queries(0)->set_refid(kMarker); })},
      {"queryType", "/pluginv2.Data/QueryData",
       query([](auto& r) { r.mutable_queries(0)->set_querytype(kMarker); })},
      {"headers", "/pluginv2.Data/QueryData",
       query([](auto& r) { (*r.mutable_headers())["X-Id"] = kMarker; })},
      {"plug-in id", "/pluginv2.Data/QueryData",
       query([](auto& r) { r.mutable_plugincontext()->set_pluginid(kMarker); })},
      {"user login", "/pluginv2.Data/QueryData",
       query([](auto& r) { r.mutable_plugincontext()->mutable_user()->set_login(kMarker); })},
      {"grafana config", "/pluginv2.Data/QueryData", query([](auto& r) {
         (*r.mutable_plugincontext()->mutable_grafanaconfig())["k"] = kMarker;
       })},
      {"url", "/pluginv2.Data/QueryData", settings([](auto& s) { s.set_url(kMarker); })},
      {"uid", "/pluginv2.Data/QueryData", settings([](auto& s) { s.set_uid(kMarker); })},
      {"name", "/pluginv2.Data/QueryData", settings([](auto& s) { s.set_name(kMarker); })},
      {"secret value", "/pluginv2.Data/QueryData", settings([](auto& s) {
         (*s.mutable_decryptedsecurejsondata())["accessKeySecret"] = kMarker;
       })},
      {"secret key", "/pluginv2.Data/QueryData",
       settings([](auto& s) { (*s.mutable_decryptedsecurejsondata())[kMarker] = "x"; })},
      {"health secret value", "/pluginv2.Diagnostics/CheckHealth", health([](auto& r) {
         (*r.mutable_plugincontext()
               ->mutable_datasourceinstancesettings()
               ->mutable_decryptedsecurejsondata())["accessKeyId"] = kMarker;
       })},
      {"health headers", "/pluginv2.Diagnostics/CheckHealth",
       health([](auto& r) { (*r.mutable_headers())[kMarker] = "v"; })},
      {"resource path", "/pluginv2.Resource/CallResource",
       resource([](auto& r) { r.set_path(kMarker); })},
      {"resource method", "/pluginv2.Resource/CallResource",
       resource([](auto& r) { r.set_method(kMarker); })},
      {"resource url", "/pluginv2.Resource/CallResource",
       resource([](auto& r) { r.set_url(kMarker); })},
      {"resource header", "/pluginv2.Resource/CallResource",
       resource([](auto& r) { (*r.mutable_headers())["Accept"].add_values(kMarker); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawReply r = CallRaw(plugin_->channel(), c.method, c.build());
    EXPECT_FALSE(r.status.ok());
    EXPECT_NE(r.status.error_code(), grpc::StatusCode::UNAVAILABLE) << r.status.error_message();
    EXPECT_TRUE(r.messages.empty());
  }
  // The protobuf library's word on each refusal reaches the host as a log line of its format.
  const std::vector<std::string> lines = plugin_->StderrLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("invalid UTF-8") != std::string::npos &&
           line.find("\"source\":\"protobuf\"") != std::string::npos;
  }));
}

// Invalid UTF-8 in the byte fields that carry JSON: the settings, the query and the resource
// body are each refused by their own reader with its own error.
TEST_F(BadInputTest, InvalidUtf8InJsonBytes) {
  const testhost::DataSource ds = Fresh("{\"timeInterval\":\"" + kNotUtf8 + "\"}");
  pluginv2::CheckHealthResponse health;
  ASSERT_TRUE(Health(ds, &health).ok());
  EXPECT_EQ(health.status(), pluginv2::CheckHealthResponse::ERROR);
  EXPECT_THAT(health.message(), StartsWith(kSettingsError));

  pluginv2::QueryDataResponse resp;
  ASSERT_TRUE(Query(Good(), {"{\"project\":\"" + kNotUtf8 + "\"}"}, &resp).ok());
  EXPECT_THAT(resp.responses().at("A").error(), StartsWith("invalid query json: "));
  EXPECT_EQ(resp.responses().at("A").status(), 400);

  testhost::ResourceReply r =
      testhost::CallResource(*plugin_, testhost::DataSourceContext(Good()), "POST", "validate",
                             "{\"endpoint\":\"" + kNotUtf8 + "\"}");
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].code(), 400);
  EXPECT_THAT(r.messages[0].body(), HasSubstr("invalid request: "));
}

// Resource paths and bodies up to the 16 MiB receive limit are answered; past it the call is
// refused before it reaches the plug-in's code.
TEST_F(BadInputTest, LongResourcePathsAndBodies) {
  const auto ctx = testhost::DataSourceContext(Good());
  // The path goes out twice (path and url), 14 MiB in all.
  testhost::ResourceReply r =
      testhost::CallResource(*plugin_, ctx, "GET", std::string(7 * kMiB, 'p'));
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].code(), 404);

  // 15 MiB of body that is no JSON.
  r = testhost::CallResource(*plugin_, ctx, "POST", "validate", std::string(15 * kMiB, '{'));
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].code(), 400);
  EXPECT_THAT(r.messages[0].body(), HasSubstr("invalid request: "));

  // 15 MiB of body that is good settings with a large unknown member.
  r = testhost::CallResource(*plugin_, ctx, "POST", "validate",
                             "{\"endpoint\":\"" + mock_->DirectEndpoint() +
                                 "\",\"accessKeyId\":\"" + kKeyId + "\",\"accessKeySecret\":\"" +
                                 kSecret + "\",\"pad\":\"" + std::string(15 * kMiB, 'x') + "\"}");
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].code(), 200) << r.messages[0].body();

  // Past the limit: the body, the path, and a query call.
  r = testhost::CallResource(*plugin_, ctx, "POST", "validate", std::string(17 * kMiB, ' '));
  EXPECT_EQ(r.status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED)
      << r.status.error_message();
  EXPECT_TRUE(r.messages.empty());
  r = testhost::CallResource(*plugin_, ctx, "GET", std::string(17 * kMiB, 'p'));
  EXPECT_EQ(r.status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED)
      << r.status.error_message();
  pluginv2::QueryDataResponse resp;
  grpc::Status st = Query(Good(), {std::string(17 * kMiB, ' ')}, &resp);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << st.error_message();
}

}  // namespace
