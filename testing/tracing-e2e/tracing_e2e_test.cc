// The plug-in started as Grafana starts it, with tracing turned on as Grafana turns it on: the
// spans the mock collector receives for queries, health checks and resource calls, the trace
// headers the mock Orva service receives, the refused settings, tracing off, and the
// outgoing-request metrics.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/error_matchers.h"
#include "base/process_counts.h"
#include "testing/collector/mock_collector.h"
#include "testing/mockorva/mock_orva.h"
#include "testing/testhost/testhost.h"

namespace {

using ::base::IsOk;
using collector::MockCollector;
using collector::RecordedSpan;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Metadata = std::vector<std::pair<std::string, std::string>>;
using Span = opentelemetry::proto::trace::v1::Span;
using Status = opentelemetry::proto::trace::v1::Status;

// The mock service's config and the data source of Ds() both take this pair, so that the signature
// check behind signatureOk can hold.
constexpr char kKeyId[] = "tracing-e2e-key-id";
constexpr char kSecret[] = "tracing-e2e-secret";
// In spans this is the service name, the scope name of the plug-in's own spans and the
// datasource_type. The metrics write the same id without its hyphens.
constexpr char kPluginId[] = "zavorva-dsapp-datasource";
// The caller's span id, 16 hex digits. A server span that names it as parent continued the
// caller's trace.
constexpr char kParent[] = "b7ad6b7169203331";
// The address is what turns tracing on: TracingOn() sets it, and a run with it unset or empty
// exports nothing.
constexpr char kAddress[] = "GF_INSTANCE_OTLP_ADDRESS";
constexpr char kGrpcScope[] =
    "go.opentelemetry.io/contrib/instrumentation/google.golang.org/grpc/otelgrpc";
constexpr auto kExitWait = std::chrono::seconds(10);

// Joins the parts without checking them, which lets the tests build malformed headers too. With
// TraceId(7), kParent and "01" the result is "00-", 31 times "a", "7-b7ad6b7169203331-01".
std::string Traceparent(const std::string& trace, const std::string& span,
                        const std::string& flags) {
  return "00-" + trace + "-" + span + "-" + flags;
}

// A trace id of 32 hex digits that names the test case: "<n>" padded.
std::string TraceId(int n) {
  // TraceId(11) is 30 times "a" and then "11". The filler is a letter so that an upper-case copy
  // differs from the id, and a nonzero one so that no result is the invalid all-zero id.
  std::string s = std::to_string(n);
  return std::string(32 - s.size(), 'a') + s;
}

bool HasThreadNamed(pid_t pid, const std::string& name) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  bool found = false;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(dir + "/" + e->d_name + "/comm");
      std::string line;
      std::getline(comm, line);
      // A match is kept while the loop runs on, so closedir() is reached on every path that opened
      // the directory. A thread that ends before its comm file is read gives an empty line and
      // does not match.
      found = found || line == name;
    }
    closedir(d);
  }
  return found;
}

// The string value of `key` in a JSON log line, or "<absent>".
std::string LogField(const std::string& line, const char* key) {
  // The parsed object and its strings live in the parser's memory, so the value is copied into a
  // std::string before the parser goes out of scope.
  simdjson::dom::parser parser;
  simdjson::dom::object obj;
  // Text that does not parse, the empty string included, and JSON that is not an object end here.
  // A line that LogLine() did not find therefore reads "<not json>", which differs from a found
  // line without the key.
  if (parser.parse(line).get(obj) != simdjson::SUCCESS) return "<not json>";
  std::string_view v;
  // A value that is not a string counts as absent as well.
  if (obj[key].get(v) != simdjson::SUCCESS) return "<absent>";
  return std::string(v);
}

// The first log line with `message`.
std::string LogLine(const std::vector<std::string>& lines, const std::string& message) {
  for (const std::string& l : lines) {
    if (LogField(l, "@message") == message) return l;
  }
  // No match gives "", which a test can compare with directly to show that a message was not
  // logged.
  return "";
}

// Returns the first match, or nullptr, as a pointer into `spans`: the vector must outlive it and
// stay unchanged. The trace id is needed as well because several calls in a test produce spans of
// the same name.
const RecordedSpan* Find(const std::vector<RecordedSpan>& spans, const std::string& name,
                         const std::string& trace) {
  for (const RecordedSpan& s : spans) {
    if (s.span.name() == name && s.trace_id == trace) return &s;
  }
  return nullptr;
}

// Matches the trace id as well as the parent's span id, since a span id means something only
// within its trace. The pointers refer into `spans`, in the order of that vector.
std::vector<const RecordedSpan*> Children(const std::vector<RecordedSpan>& spans,
                                          const RecordedSpan& parent) {
  std::vector<const RecordedSpan*> out;
  for (const RecordedSpan& s : spans) {
    if (s.trace_id == parent.trace_id && s.parent_span_id == parent.span_id) out.push_back(&s);
  }
  return out;
}

// A missing attribute comes back as "<absent>", so an expectation can tell it from one that is
// present but empty.
std::string Attr(const RecordedSpan& s, const std::string& key) {
  auto it = s.attributes.find(key);
  return it == s.attributes.end() ? "<absent>" : it->second;
}

// Each test gets a fresh collector and mock service. The usual order is TracingOn(), Start(), the
// calls, Stop() and then collector_.Spans(), because the spans still held in the plug-in are
// flushed when it shuts down; reading earlier could miss some.
class TracingE2ETest : public ::testing::Test {
 protected:
  // Clears the address from the test's own environment first, so that a value set outside cannot
  // turn tracing on where a test wants it off. A failed ASSERT here keeps the test body from
  // running.
  void SetUp() override {
    ::unsetenv(kAddress);
    mockorva::Config config;
    config.accessKeyId = kKeyId;
    config.accessKeySecret = kSecret;
    orva_ = std::make_unique<mockorva::MockOrva>(config);
    ASSERT_THAT(orva_->Start(), IsOk());
    ASSERT_THAT(collector_.Start(), IsOk());
  }

  // The address replaces any given one, but emplace leaves a sampler parameter already in `more`
  // alone, so a test can choose its own. The default of 1 samples every new trace, which the cases
  // without a valid caller rely on.
  std::map<std::string, std::string> TracingOn(std::map<std::string, std::string> more = {}) {
    more[kAddress] = collector_.address();
    more.emplace("GF_INSTANCE_OTLP_SAMPLER_PARAM", "1.000000");
    return more;
  }

  // A failed start is recorded and returned as nullptr, because a gtest ASSERT cannot be used in a
  // function that returns a value. Callers must check the pointer before using it.
  std::unique_ptr<testhost::PluginProcess> Start(std::map<std::string, std::string> env) {
    auto p = testhost::PluginProcess::Start(
        {ZO_PLUGIN_EXE, std::move(env), true, std::chrono::seconds(30)});
    EXPECT_THAT(p, IsOk());
    return p.ok() ? std::move(p).value() : nullptr;
  }

  // Asks the running mock for its endpoint, so it is to be called after SetUp() has started the
  // service.
  testhost::DataSource Ds() const {
    testhost::DataSource ds;
    ds.url = orva_->DirectEndpoint();
    ds.secure = {{"accessKeyId", kKeyId}, {"accessKeySecret", kSecret}};
    return ds;
  }

  // Must run before the RPC starts, since metadata added later is not sent. The deadline makes a
  // plug-in that hangs fail the call after 30 seconds instead of blocking the test. A
  // ClientContext serves one RPC, hence a new one in each helper.
  static void Attach(grpc::ClientContext& cc, const Metadata& md) {
    for (const auto& [k, v] : md) cc.AddMetadata(k, v);
    testhost::SetDeadline(cc, std::chrono::seconds(30));
  }

  // One table query over the sample logs; the answer's error text ("" on success).
  static std::string Query(testhost::PluginProcess& p, const testhost::DataSource& ds,
                           const Metadata& md, grpc::Status* status = nullptr) {
    pluginv2::QueryDataRequest req;
    *req.mutable_plugincontext() = testhost::DataSourceContext(ds);
    // The query covers the last hour in milliseconds: 3600 * 1000 = 3,600,000 before now.
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    *req.add_queries() = testhost::Query(
        "A", R"({"queryText":"*","project":"demo-project","logpool":"app-logs","format":"table"})",
        now - 3600 * 1000, now);
    grpc::ClientContext cc;
    Attach(cc, md);
    pluginv2::QueryDataResponse resp;
    // There are two levels of failure: the RPC itself, reported with the prefix "call failed: "
    // and through `status`, and the error inside the answer for reference id "A", which comes with
    // an RPC status of OK.
    grpc::Status st = p.data().QueryData(&cc, req, &resp);
    if (status != nullptr) *status = st;
    if (!st.ok()) return "call failed: " + st.error_message();
    return resp.responses().at("A").error();
  }

  static pluginv2::CheckHealthResponse Health(testhost::PluginProcess& p,
                                              const testhost::DataSource& ds, const Metadata& md) {
    pluginv2::CheckHealthRequest req;
    *req.mutable_plugincontext() = testhost::DataSourceContext(ds);
    grpc::ClientContext cc;
    Attach(cc, md);
    pluginv2::CheckHealthResponse resp;
    // If the call fails, the response stays unfilled, so a caller expecting the status OK fails as
    // well.
    EXPECT_TRUE(p.diagnostics().CheckHealth(&cc, req, &resp).ok());
    return resp;
  }

  // One resource call; the first reply's HTTP status.
  static int Resource(testhost::PluginProcess& p, const testhost::DataSource& ds,
                      const std::string& path, const Metadata& md) {
    pluginv2::CallResourceRequest req;
    *req.mutable_plugincontext() = testhost::DataSourceContext(ds);
    req.set_path(path);
    req.set_method("GET");
    req.set_url(path);
    grpc::ClientContext cc;
    Attach(cc, md);
    auto reader = p.resource().CallResource(&cc, req);
    pluginv2::CallResourceResponse msg;
    // A stream that ends without any reply gives -1, which no expected HTTP status equals.
    int code = reader->Read(&msg) ? msg.code() : -1;
    // Reads the stream to its end before Finish(), which could otherwise wait behind messages
    // nobody has read.
    while (reader->Read(&msg)) {
    }
    EXPECT_TRUE(reader->Finish().ok());
    return code;
  }

  // Shutdown as the host sends it; the exit status once the process ended.
  static int Stop(testhost::PluginProcess& p) {
    grpc::ClientContext cc;
    // A short limit for the RPC, whose own result is dropped: the test judges the shutdown by the
    // process ending within kExitWait and by its exit status. If it does not end in time, -1 is
    // returned.
    testhost::SetDeadline(cc, std::chrono::seconds(2));
    plugin::Empty in, out;
    (void)p.controller().Shutdown(&cc, in, &out);
    auto status = p.Wait(kExitWait);
    EXPECT_THAT(status, IsOk());
    return status.ok() ? *status : -1;
  }

  // The requests the mock service got in trace `trace` (by their "traceparent").
  std::vector<mockorva::SeenRequest> SeenInTrace(const std::string& trace) const {
    std::vector<mockorva::SeenRequest> out;
    for (const auto& r : orva_->Requests()) {
      auto it = r.header.find("traceparent");
      // The dashes on both sides make the id match as a whole field of the header. Requests
      // without a traceparent are left out.
      if (it != r.header.end() && it->second.find("-" + trace + "-") != std::string::npos) {
        out.push_back(r);
      }
    }
    return out;
  }

  MockCollector collector_;
  std::unique_ptr<mockorva::MockOrva> orva_;
};

// A query, a health check and a resource call, each under a sampled caller: the SERVER span,
// its sdk.<endpoint> child and one CLIENT span per request to the service, whose traceparent
// names that span. All of them reach the collector when the host shuts the plug-in down.
TEST_F(TracingE2ETest, SpansOfAQueryAHealthCheckAndAResourceCall) {
  auto p = Start(TracingOn({{"GF_PLUGIN_VERSION", "1.2.3"}}));
  ASSERT_NE(p, nullptr);
  // Shows that the thread name is the right one to look for; the test with tracing off expects the
  // same name to be missing.
  EXPECT_TRUE(HasThreadNamed(p->pid(), "otlp-export"));
  // Kept for the comparison with the server span's server.address below.
  const std::string socket = p->handshake().address;

  struct Call {
    std::string method, endpoint, trace;
    size_t requests;  // to the service
  };
  // The health check sends two requests to the service, the other calls one each.
  const Call calls[] = {{"pluginv2.Data/QueryData", "queryData", TraceId(1), 1},
                        {"pluginv2.Diagnostics/CheckHealth", "checkHealth", TraceId(2), 2},
                        {"pluginv2.Resource/CallResource", "callResource", TraceId(3), 1}};
  const auto md = [&](const Call& c) {
    return Metadata{{"traceparent", Traceparent(c.trace, kParent, "01")}, {"tenantid", "tenant-a"}};
  };
  EXPECT_EQ(Query(*p, Ds(), md(calls[0])), "");
  EXPECT_EQ(Health(*p, Ds(), md(calls[1])).status(), pluginv2::CheckHealthResponse::OK);
  EXPECT_EQ(Resource(*p, Ds(), "projects", md(calls[2])), 200);
  EXPECT_EQ(Stop(*p), 0);

  const std::vector<RecordedSpan> spans = collector_.Spans();  // flushed before the exit
  // Three server spans, three sdk spans and 1 + 2 + 1 request spans make 10, so any extra span
  // fails here.
  EXPECT_EQ(spans.size(), 10u);
  for (const Call& c : calls) {
    SCOPED_TRACE(c.method);
    const RecordedSpan* server = Find(spans, c.method, c.trace);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->span.kind(), Span::SPAN_KIND_SERVER);
    EXPECT_EQ(server->parent_span_id, kParent);
    // In OTLP the low byte holds the W3C trace flags, here 01 for sampled. 0x100 says it is known
    // whether the parent is remote, and 0x200 that it is. The spans below have a parent in the
    // same process, hence 0x101.
    EXPECT_EQ(server->span.flags(), 0x301u);
    EXPECT_EQ(server->scope_name, kGrpcScope);
    EXPECT_EQ(server->scope_version, "0.70.0");
    EXPECT_EQ(Attr(*server, "rpc.method"), c.method);
    EXPECT_EQ(Attr(*server, "rpc.system.name"), "grpc");
    EXPECT_EQ(Attr(*server, "server.address"), socket);
    EXPECT_EQ(Attr(*server, "rpc.response.status_code"), "OK");
    EXPECT_EQ(Attr(*server, "pyroscope.profile.id"), server->span_id);
    EXPECT_EQ(server->span.status().code(), Status::STATUS_CODE_UNSET);
    EXPECT_EQ(server->resource.at("service.name"), kPluginId);
    EXPECT_EQ(server->resource.at("service.version"), "1.2.3");

    const auto under_server = Children(spans, *server);
    // An ASSERT, since the next line takes element 0.
    ASSERT_EQ(under_server.size(), 1u);
    const RecordedSpan& sdk = *under_server[0];
    EXPECT_EQ(sdk.span.name(), "sdk." + c.endpoint);
    EXPECT_EQ(sdk.span.kind(), Span::SPAN_KIND_INTERNAL);
    EXPECT_EQ(sdk.span.flags(), 0x101u);
    EXPECT_EQ(sdk.scope_name, kPluginId);
    EXPECT_EQ(Attr(sdk, "plugin_id"), kPluginId);
    EXPECT_EQ(Attr(sdk, "org_id"), "1");
    EXPECT_EQ(Attr(sdk, "datasource_name"), "Orva");
    EXPECT_EQ(Attr(sdk, "datasource_uid"), "ds-1");
    // Comes from the "tenantid" metadata that md() attaches to the call.
    EXPECT_EQ(Attr(sdk, "tenant_id"), "tenant-a");
    EXPECT_EQ(Attr(sdk, "request_status"), "ok");
    EXPECT_EQ(Attr(sdk, "status_source"), "plugin");

    const auto requests = Children(spans, sdk);
    ASSERT_EQ(requests.size(), c.requests);
    // Sets, because the two requests of the health check may be listed in a different order by the
    // service and by the collector.
    std::set<std::string> span_headers;
    for (const RecordedSpan* r : requests) {
      EXPECT_EQ(r->span.name(), "HTTP Outgoing Request");
      EXPECT_EQ(r->span.kind(), Span::SPAN_KIND_CLIENT);
      EXPECT_EQ(r->span.flags(), 0x101u);
      EXPECT_EQ(r->scope_name, kPluginId);
      EXPECT_EQ(Attr(*r, "http.status_code"), "200");
      EXPECT_EQ(Attr(*r, "http.method"), "POST");
      EXPECT_THAT(Attr(*r, "http.url"), StartsWith(orva_->DirectEndpoint() + "/"));
      EXPECT_EQ(Attr(*r, "datasource_type"), kPluginId);
      EXPECT_EQ(Attr(*r, "tenant_id"), "tenant-a");
      EXPECT_EQ(r->span.status().code(), Status::STATUS_CODE_UNSET);
      // The header expected at the service has the request span's id in the parent field, not the
      // caller's.
      span_headers.insert(Traceparent(c.trace, r->span_id, "01"));
    }
    // The service got one request per span, each naming its span; the signature held.
    std::set<std::string> seen_headers;
    for (const auto& r : SeenInTrace(c.trace)) {
      seen_headers.insert(r.header.at("traceparent"));
      EXPECT_TRUE(r.signatureOk) << r.problem;
    }
    EXPECT_EQ(seen_headers, span_headers);
  }

  // Log lines of a call carry its trace id.
  const std::vector<std::string> lines = p->StderrLines();
  EXPECT_EQ(LogField(LogLine(lines, "QueryData called"), "traceId"), calls[0].trace);
  EXPECT_EQ(LogField(LogLine(lines, "CheckHealth called"), "traceId"), calls[1].trace);
  EXPECT_EQ(LogField(LogLine(lines, "CallResource called"), "traceId"), calls[2].trace);
  EXPECT_EQ(LogField(LogLine(lines, "Tracing enabled"), "@level"), "info");
  // Logged outside any call, so it has no trace id. Were the line itself missing, LogField() would
  // return "<not json>" and this would fail too.
  EXPECT_EQ(LogField(LogLine(lines, "Serving plugin"), "traceId"), "<absent>");
}

// How the caller's traceparent decides the trace: a valid sampled one is the parent, one with
// the sampled flag off records nothing, and no header or an invalid one starts a new trace.
TEST_F(TracingE2ETest, TheCallersTraceparentDecidesTheTrace) {
  const std::string t = TraceId(7);
  std::string upper = t;
  // Turns the filler letters into "A". W3C trace context allows lower-case hex only, so the header
  // made from this id is invalid.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
  struct Case {
    const char* name;
    std::string traceparent;  // "" : none sent
    bool exported;
    bool child_of_caller;
  } cases[] = {
      {"sampled", Traceparent(t, kParent, "01"), true, true},
      {"sampled, random", Traceparent(t, kParent, "03"), true, true},
      {"not sampled", Traceparent(t, kParent, "00"), false, false},
      {"absent", "", true, false},
      {"upper case", Traceparent(upper, kParent, "01"), true, false},
      {"zero trace id", Traceparent(std::string(32, '0'), kParent, "01"), true, false},
      {"zero parent id", Traceparent(t, std::string(16, '0'), "01"), true, false},
      {"trace id one digit short", Traceparent(t.substr(1), kParent, "01"), true, false},
      {"trace id one digit long", Traceparent(t + "a", kParent, "01"), true, false},
      {"parent id one digit short", Traceparent(t, std::string(kParent).substr(1), "01"), true,
       false},
      {"version ff", "ff" + Traceparent(t, kParent, "01").substr(2), true, false},
      {"version 00 with flags 04", Traceparent(t, kParent, "04"), true, false},
      {"version 00 with more after the flags", Traceparent(t, kParent, "01") + "-x", true, false},
  };
  auto p = Start(TracingOn());
  ASSERT_NE(p, nullptr);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // A new trace has an id the test cannot know beforehand. The tenant id, which reappears as
    // tenant_id on the sdk span, ties the spans to their case instead.
    Metadata md{{"tenantid", "case-" + std::to_string(i)}};
    if (!cases[i].traceparent.empty()) md.emplace_back("traceparent", cases[i].traceparent);
    // An unknown path is answered with 404 without a request to the service, so a recorded case
    // yields just two spans: server and sdk.
    EXPECT_EQ(Resource(*p, Ds(), "nowhere", md), 404) << cases[i].name;
  }
  // A query with the sampled flag off: the service still gets the trace, unsampled, under a
  // span id of the plug-in's own.
  EXPECT_EQ(Query(*p, Ds(), {{"traceparent", Traceparent(TraceId(8), kParent, "00")}}), "");
  const auto seen = SeenInTrace(TraceId(8));
  ASSERT_EQ(seen.size(), 1u);
  const std::string sent = seen[0].header.at("traceparent");
  EXPECT_THAT(sent, StartsWith("00-" + TraceId(8) + "-"));
  EXPECT_THAT(sent, ::testing::EndsWith("-00"));
  EXPECT_THAT(sent, ::testing::Not(HasSubstr(kParent)));
  EXPECT_EQ(Stop(*p), 0);

  const std::vector<RecordedSpan> spans = collector_.Spans();
  size_t exported = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const RecordedSpan* sdk = nullptr;
    for (const RecordedSpan& s : spans) {
      if (Attr(s, "tenant_id") == "case-" + std::to_string(i)) sdk = &s;
    }
    ASSERT_EQ(sdk != nullptr, c.exported) << c.name;
    if (!c.exported) continue;
    exported += 2;
    const RecordedSpan* server = nullptr;
    for (const RecordedSpan& s : spans) {
      // The server span is reached from its sdk child by span id, as its trace id is what is being
      // tested.
      if (s.span_id == sdk->parent_span_id) server = &s;
    }
    ASSERT_NE(server, nullptr) << c.name;
    EXPECT_EQ(server->span.name(), "pluginv2.Resource/CallResource") << c.name;
    // The row "zero parent id" carries the valid trace id t and must still not join it: an invalid
    // header is dropped as a whole. A new trace has a server span with an empty parent id.
    EXPECT_EQ(server->trace_id == t, c.child_of_caller) << c.name;
    EXPECT_EQ(server->parent_span_id, c.child_of_caller ? kParent : "") << c.name;
    // The mask leaves the W3C flags: 3 is sampled (1) plus random (2), taken over from the caller.
    // The name is compared as a std::string because comparing two char pointers would compare
    // addresses.
    EXPECT_EQ(server->span.flags() & 0xff, c.name == std::string("sampled, random") ? 3u : 1u)
        << c.name;
  }
  // Twelve of the 13 cases are exported with two spans each, so 24 are expected. A span of the
  // unsampled case or of the unsampled query would raise the number.
  EXPECT_EQ(spans.size(), exported);  // nothing of the unsampled calls
}

// Errors as span statuses: an answer of 404 or 500 from the service, a service that refuses
// the connection, and a call that fails as a whole.
TEST_F(TracingE2ETest, ErrorsAsSpanStatuses) {
  auto p = Start(TracingOn());
  ASSERT_NE(p, nullptr);
  // Its own id and uid keep it apart from the data source of Ds(), which the same plug-in process
  // serves; the same goes for `broken`.
  testhost::DataSource refused = Ds();
  refused.id = 2;
  refused.uid = "ds-refused";
  refused.url = "http://" + MockCollector::ClosedAddress();
  testhost::DataSource broken = Ds();
  broken.id = 3;
  broken.uid = "ds-broken";
  // Truncated JSON, so the settings cannot be read and the whole call fails instead of one query
  // in it.
  broken.json = "{\"timeInterval\":";

  // Each fault is queued just before the query that is to meet it. The query to `refused` needs
  // none, because it does not reach the mock service.
  orva_->Push("GetLogs", mockorva::Fault::ServiceError(404, "LogPoolNotExist", "no such pool"));
  EXPECT_NE(Query(*p, Ds(), {{"traceparent", Traceparent(TraceId(11), kParent, "01")}}), "");
  orva_->Push("GetLogs", mockorva::Fault::ServiceError(500, "InternalError", "boom"));
  EXPECT_NE(Query(*p, Ds(), {{"traceparent", Traceparent(TraceId(12), kParent, "01")}}), "");
  EXPECT_NE(Query(*p, refused, {{"traceparent", Traceparent(TraceId(13), kParent, "01")}}), "");
  grpc::Status st;
  // The text returned is not needed; `st` is kept to compare with the sdk span's status message.
  Query(*p, broken, {{"traceparent", Traceparent(TraceId(14), kParent, "01")}}, &st);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(Stop(*p), 0);

  const std::vector<RecordedSpan> spans = collector_.Spans();
  struct Want {
    // The number for TraceId(), which keeps the spans of the four calls apart. Trace 13 got no
    // HTTP answer, so its request span has no status code but does carry an exception event.
    int trace;
    std::string status_code;  // of the request span
    std::string message;
    bool exception;
  } wants[] = {{11, "404", "error with HTTP status code 404", false},
               {12, "500", "error with HTTP status code 500", false},
               {13, "<absent>", "request failed", true}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.message);
    const RecordedSpan* request = Find(spans, "HTTP Outgoing Request", TraceId(w.trace));
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(Attr(*request, "http.status_code"), w.status_code);
    EXPECT_EQ(request->span.status().code(), Status::STATUS_CODE_ERROR);
    EXPECT_EQ(request->span.status().message(), w.message);
    ASSERT_EQ(request->span.events_size(), w.exception ? 1 : 0);
    if (w.exception) {
      EXPECT_EQ(request->span.events(0).name(), "exception");
      EXPECT_EQ(request->span.events(0).attributes(0).key(), "exception.type");
      // The wording of a refused connection depends on the system, so the second attribute just
      // has to be non-empty.
      EXPECT_NE(collector::ValueText(request->span.events(0).attributes(1).value()), "");
    }
    // The query failed, not the call: the sdk span says so, the server span is fine.
    const RecordedSpan* sdk = Find(spans, "sdk.queryData", TraceId(w.trace));
    ASSERT_NE(sdk, nullptr);
    EXPECT_EQ(Attr(*sdk, "request_status"), "error");
    EXPECT_EQ(sdk->span.status().code(), Status::STATUS_CODE_UNSET);
    const RecordedSpan* server = Find(spans, "pluginv2.Data/QueryData", TraceId(w.trace));
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(Attr(*server, "rpc.response.status_code"), "OK");
  }
  // The call that failed as a whole: both spans in error, the sdk span with the exception.
  const RecordedSpan* sdk = Find(spans, "sdk.queryData", TraceId(14));
  ASSERT_NE(sdk, nullptr);
  EXPECT_EQ(Attr(*sdk, "request_status"), "error");
  EXPECT_EQ(sdk->span.status().code(), Status::STATUS_CODE_ERROR);
  EXPECT_EQ(sdk->span.status().message(), st.error_message());
  ASSERT_EQ(sdk->span.events_size(), 1);
  EXPECT_EQ(sdk->span.events(0).name(), "exception");
  const RecordedSpan* server = Find(spans, "pluginv2.Data/QueryData", TraceId(14));
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(Attr(*server, "rpc.response.status_code"), "UNKNOWN");
  EXPECT_EQ(server->span.status().code(), Status::STATUS_CODE_ERROR);
  EXPECT_THAT(server->span.status().message(), StartsWith("could not unmarshal"));
}

// Settings the host's own plug-ins refuse stop the plug-in before it serves: exit status 1,
// nothing on stdout, the text as the error log line.
TEST_F(TracingE2ETest, RefusedSettingsExitWithTheirTexts) {
  // Shared by the two sampler cases. The propagator is refused at another step, so its text has
  // its own beginning. The texts are compared whole, "%!q(<nil>)" included.
  const std::string sampler = "setup tracer: new trace provider: new otel SamplerType: ";
  struct Case {
    std::map<std::string, std::string> env;
    std::string text;
  } cases[] = {
      {{{"GF_INSTANCE_OTLP_SAMPLER_TYPE", "foo"}}, sampler + "invalid SamplerType type: foo"},
      {{{"GF_INSTANCE_OTLP_SAMPLER_TYPE", "const"}, {"GF_INSTANCE_OTLP_SAMPLER_PARAM", "0.500000"}},
       sampler + "invalid Param for const SamplerType - must be 0 or 1: 0.500000"},
      {{{"GF_INSTANCE_OTLP_PROPAGATION", "b3"}},
       "setup tracer: new propagator format: unsupported OpenTelemetry propagator: %!q(<nil>)"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> env = c.env;
    // Without an address tracing would stay off, so each case needs it for its setting to matter.
    env[kAddress] = collector_.address();
    env["grafana_plugin_type"] = "datasource";
    env["PLUGIN_PROTOCOL_VERSIONS"] = "2";
    // Start() does not fit here, as it expects a plug-in that comes up and serves; this waits for
    // the process to end and collects its output.
    auto r = testhost::RunToExit(ZO_PLUGIN_EXE, env, std::chrono::seconds(30));
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->status, 1) << c.text;
    // A plug-in announces its address to the host on stdout, so empty output means it did not get
    // that far.
    EXPECT_EQ(r->out, "") << c.text;
    std::vector<std::string> errors;
    std::istringstream in(r->err);
    for (std::string line; std::getline(in, line);) {
      if (LogField(line, "@level") == "error") errors.push_back(LogField(line, "@message"));
    }
    // Comparing the whole list requires exactly one error line. Lines that are not JSON have been
    // passed over, since LogField() gives "<not json>" for them.
    EXPECT_EQ(errors, std::vector<std::string>{c.text});
  }
  EXPECT_EQ(collector_.calls(), 0);
}

// With no address (or an empty one) the plug-in starts no exporter and sends nothing, but
// passes the caller's W3C context on to the service unchanged and logs its trace id.
TEST_F(TracingE2ETest, TracingOffPassesTheCallersContextOnAndStartsNothing) {
  for (const auto& env :
       {std::map<std::string, std::string>{}, std::map<std::string, std::string>{{kAddress, ""}}}) {
    // Both rounds use the same mock service. Without this the second would find four requests
    // instead of two, with those of the first round in front.
    orva_->ClearRequests();
    auto p = Start(env);
    ASSERT_NE(p, nullptr);
    const std::string tp = Traceparent(TraceId(21), kParent, "01");
    EXPECT_EQ(Query(*p, Ds(), {{"traceparent", tp}, {"tracestate", "congo=t61rcWkgMzE"}}), "");
    EXPECT_EQ(Query(*p, Ds(), {}), "");
    EXPECT_FALSE(HasThreadNamed(p->pid(), "otlp-export"));
    EXPECT_EQ(Stop(*p), 0);

    const auto seen = orva_->Requests();
    ASSERT_EQ(seen.size(), 2u);
    // The parent field still holds kParent: with tracing off the plug-in has no span of its own to
    // put there, unlike for an unsampled call with tracing on.
    EXPECT_EQ(seen[0].header.at("traceparent"), tp);
    EXPECT_EQ(seen[0].header.at("tracestate"), "congo=t61rcWkgMzE");
    EXPECT_TRUE(seen[0].signatureOk) << seen[0].problem;
    // A call that came without a context goes out without one; no trace is made up for it.
    EXPECT_EQ(seen[1].header.count("traceparent"), 0u);
    const std::vector<std::string> lines = p->StderrLines();
    EXPECT_EQ(LogField(LogLine(lines, "QueryData called"), "traceId"), TraceId(21));
    EXPECT_EQ(LogLine(lines, "Tracing enabled"), "");
  }
  EXPECT_EQ(collector_.calls(), 0);
}

// Both header kinds are sent, with different trace ids, to show that just uber-trace-id is
// followed. Its fields are trace, span, parent (0, unused) and flags (1 for sampled). On the way
// out the span field must hold the request span's id, and no traceparent may be added.
TEST_F(TracingE2ETest, JaegerPropagation) {
  auto p = Start(TracingOn({{"GF_INSTANCE_OTLP_PROPAGATION", "jaeger"}}));
  ASSERT_NE(p, nullptr);
  const std::string t = TraceId(31);
  EXPECT_EQ(Query(*p, Ds(),
                  {{"uber-trace-id", t + ":" + kParent + ":0:1"},
                   {"traceparent", Traceparent(TraceId(32), kParent, "01")}}),
            "");
  EXPECT_EQ(Stop(*p), 0);
  const std::vector<RecordedSpan> spans = collector_.Spans();
  const RecordedSpan* server = Find(spans, "pluginv2.Data/QueryData", t);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->parent_span_id, kParent);
  const RecordedSpan* request = Find(spans, "HTTP Outgoing Request", t);
  ASSERT_NE(request, nullptr);
  const auto seen = orva_->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header.at("uber-trace-id"), t + ":" + request->span_id + ":0:1");
  EXPECT_EQ(seen[0].header.count("traceparent"), 0u);
}

// The outgoing-request metrics after a known set of calls (tracing off: they do not depend on
// it): two queries answered, one answered 404, a health check (two requests) and a pick-list.
TEST_F(TracingE2ETest, OutgoingRequestMetrics) {
  auto p = Start({});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Query(*p, Ds(), {}), "");
  EXPECT_EQ(Query(*p, Ds(), {}), "");
  orva_->Push("GetLogs", mockorva::Fault::ServiceError(404, "LogPoolNotExist", "no such pool"));
  EXPECT_NE(Query(*p, Ds(), {}), "");
  EXPECT_EQ(Health(*p, Ds(), {}).status(), pluginv2::CheckHealthResponse::OK);
  EXPECT_EQ(Resource(*p, Ds(), "projects", {}), 200);

  grpc::ClientContext cc;
  pluginv2::CollectMetricsRequest req;
  pluginv2::CollectMetricsResponse resp;
  // The counters live in the plug-in process, so they are fetched before Stop().
  ASSERT_TRUE(p->diagnostics().CollectMetrics(&cc, req, &resp).ok());
  const std::string& text = resp.metrics().prometheus();
  // Builds the start of a sample line up to the space before its value. The expected number with
  // "\n" behind it then matches exactly: "2\n" cannot match a value of 20.
  const auto total = [](const std::string& code, const std::string& endpoint) {
    return "plugins_datasource_request_total{code=\"" + code +
           "\",datasource_type=\"zavorvadsappdatasource\",endpoint=\"" + endpoint +
           "\",method=\"POST\",secure_socks_ds_proxy_enabled=\"false\"} ";
  };
  EXPECT_THAT(text, HasSubstr(total("200", "queryData") + "2\n"));
  EXPECT_THAT(text, HasSubstr(total("404", "queryData") + "1\n"));
  EXPECT_THAT(text, HasSubstr(total("200", "checkHealth") + "2\n"));
  EXPECT_THAT(text, HasSubstr(total("200", "callResource") + "1\n"));
  const std::string target =
      "{datasource_type=\"zavorvadsappdatasource\",endpoint=\"queryData\","
      "secure_socks_ds_proxy_enabled=\"false\"}";
  // All requests have been answered by now, so the gauge is back at 0.
  EXPECT_THAT(text, HasSubstr("plugins_datasource_request_in_flight" + target + " 0\n"));
  // This series has no code label, so it counts the two answers of 200 and the one of 404: 3. The
  // duration series below is split by code and shows 2 for 200.
  EXPECT_THAT(text, HasSubstr("plugins_datasource_response_size_bytes_count" + target + " 3\n"));
  EXPECT_THAT(text, HasSubstr("plugins_datasource_request_duration_seconds_count{code=\"200\","
                              "datasource_type=\"zavorvadsappdatasource\",endpoint=\"queryData\","
                              "method=\"POST\",secure_socks_ds_proxy_enabled=\"false\"} 2\n"));
  EXPECT_THAT(text, HasSubstr("# TYPE plugins_datasource_response_size gauge\n"));
  EXPECT_EQ(Stop(*p), 0);
}

}  // namespace
