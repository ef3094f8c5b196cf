// What goes on the wire to the collector, and how the exporter meets a collector that fails.
#include "host/tracing/otlp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "host/tracing/tracing.h"
#include "testing/collector/mock_collector.h"

namespace host::tracing {
namespace {

using collector::MockCollector;
using std::chrono::milliseconds;

// Builds a span with fresh random ids and fixed times. The parent and remote arguments are
// independent, so a span can be marked remote and still be a root.
SpanData MakeSpan(Scope scope, std::string name, bool parent, bool remote, uint8_t flags) {
  SpanData d;
  d.context.trace_id = NewTraceId();
  d.context.span_id = NewSpanId();
  d.context.flags = flags;
  d.context.trace_state = parent ? "a=1" : "";
  if (parent) d.parent_span_id = NewSpanId();
  d.parent_remote = remote;
  d.scope = scope;
  d.name = std::move(name);
  d.kind = scope == Scope::kGrpcServer ? SpanKind::kServer : SpanKind::kInternal;
  d.start_unix_nano = 1000;
  d.end_unix_nano = 2000;
  return d;
}

TEST(OtlpEncodeTest, OneResourceOneScopePerScopeAndEachSpansFields) {
  std::vector<SpanData> spans;
  // The plug-in's span comes first on purpose: scopes are expected in order of first appearance,
  // so it decides that scope_spans(0) is the plug-in's.
  spans.push_back(MakeSpan(Scope::kPlugin, "sdk.queryData", true, false, kSampledFlag));
  // The types are spelled out so that the variant takes the intended alternative; a bare string
  // literal may convert to bool instead.
  spans.back().attributes = {{"org_id", int64_t{3}}, {"ok", true}, {"plugin_id", std::string("p")}};
  spans.back().status = StatusCode::kError;
  spans.back().status_message = "boom";
  spans.back().events.push_back({1500, "exception", {{"exception.message", std::string("boom")}}});
  spans.push_back(MakeSpan(Scope::kGrpcServer, "pluginv2.Data/QueryData", true, true,
                           kSampledFlag | kRandomFlag));
  // A root span with the remote mark, to show that the flag bits are written from the mark alone
  // and the parent id stays empty.
  spans.push_back(
      MakeSpan(Scope::kGrpcServer, "pluginv2.Data/QueryData", false, true, kSampledFlag));
  spans.back().status = StatusCode::kOk;
  // Set with an OK status, where the encoder must drop it.
  spans.back().status_message = "not sent";

  const auto req =
      EncodeExportRequest(MakeExportIdentity("zavorva-dsapp-datasource", "1.2.3"), spans);
  ASSERT_EQ(req.resource_spans_size(), 1);
  const auto& rs = req.resource_spans(0);
  EXPECT_EQ(rs.schema_url(), "https://opentelemetry.io/schemas/1.43.0");
  std::map<std::string, std::string> resource;
  for (const auto& kv : rs.resource().attributes()) resource[kv.key()] = kv.value().string_value();
  EXPECT_EQ(resource.at("service.name"), "zavorva-dsapp-datasource");
  EXPECT_EQ(resource.at("service.version"), "1.2.3");
  EXPECT_EQ(resource.at("telemetry.sdk.name"), "opentelemetry");
  EXPECT_TRUE(resource.count("process.runtime.description"));

  // Three spans but two scopes: the two server spans have to share one entry.
  ASSERT_EQ(rs.scope_spans_size(), 2);
  const auto& plugin = rs.scope_spans(0);
  EXPECT_EQ(plugin.scope().name(), "zavorva-dsapp-datasource");
  EXPECT_EQ(plugin.scope().version(), "");
  EXPECT_EQ(plugin.schema_url(), "");
  const auto& server = rs.scope_spans(1);
  EXPECT_EQ(server.scope().name(),
            "go.opentelemetry.io/contrib/instrumentation/google.golang.org/grpc/otelgrpc");
  EXPECT_EQ(server.scope().version(), "0.70.0");
  ASSERT_EQ(plugin.spans_size(), 1);
  ASSERT_EQ(server.spans_size(), 2);

  const auto& sdk = plugin.spans(0);
  // Ids travel as raw bytes, not as hex text, hence the comparison with a string built from the
  // array.
  EXPECT_EQ(sdk.trace_id(),
            std::string(spans[0].context.trace_id.begin(), spans[0].context.trace_id.end()));
  EXPECT_EQ(sdk.span_id().size(), 8u);
  EXPECT_EQ(sdk.parent_span_id(),
            std::string(spans[0].parent_span_id.begin(), spans[0].parent_span_id.end()));
  EXPECT_EQ(sdk.trace_state(), "a=1");
  EXPECT_EQ(sdk.name(), "sdk.queryData");
  EXPECT_EQ(sdk.kind(), opentelemetry::proto::trace::v1::Span::SPAN_KIND_INTERNAL);
  EXPECT_EQ(sdk.start_time_unix_nano(), 1000u);
  EXPECT_EQ(sdk.end_time_unix_nano(), 2000u);
  // Sampled (0x01) plus the bit saying the parent's origin is known (0x100). The parent is local,
  // so 0x200 is absent.
  EXPECT_EQ(sdk.flags(), 0x101u);
  ASSERT_EQ(sdk.attributes_size(), 3);
  EXPECT_EQ(sdk.attributes(0).value().int_value(), 3);
  EXPECT_TRUE(sdk.attributes(1).value().bool_value());
  EXPECT_EQ(sdk.attributes(2).value().string_value(), "p");
  EXPECT_EQ(sdk.status().code(), opentelemetry::proto::trace::v1::Status::STATUS_CODE_ERROR);
  EXPECT_EQ(sdk.status().message(), "boom");
  ASSERT_EQ(sdk.events_size(), 1);
  EXPECT_EQ(sdk.events(0).name(), "exception");
  EXPECT_EQ(sdk.events(0).time_unix_nano(), 1500u);

  EXPECT_EQ(server.spans(0).kind(), opentelemetry::proto::trace::v1::Span::SPAN_KIND_SERVER);
  EXPECT_EQ(server.spans(0).flags(), 0x303u);  // sampled, random, parent remote (known)
  EXPECT_EQ(server.spans(1).flags(), 0x301u);
  EXPECT_EQ(server.spans(1).parent_span_id(), "");  // root
  EXPECT_EQ(server.spans(1).status().code(),
            opentelemetry::proto::trace::v1::Status::STATUS_CODE_OK);
  EXPECT_EQ(server.spans(1).status().message(), "");
}

// Starts a mock collector for each test and supplies exporters with a short retry delay, so that
// retries are exercised without long waits.
class OtlpExporterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(collector_.Start().ok()); }

  // The exporter holds a mutex and can't be moved; returning it works because the value is built
  // directly in the caller's variable.
  OtlpExporter Exporter(const std::string& address, milliseconds timeout = milliseconds(10000)) {
    OtlpOptions o;
    o.address = address;
    o.timeout = timeout;
    // The random factor turns this into a wait of 10 to 30 ms.
    o.retry_delay = milliseconds(20);
    return OtlpExporter(MakeExportIdentity("p", ""), o);
  }

  std::vector<SpanData> Batch() {
    std::vector<SpanData> b;
    b.push_back(MakeSpan(Scope::kPlugin, "s", false, false, kSampledFlag));
    return b;
  }

  MockCollector collector_;
};

// Each row scripts the collector's answers and gives the expected outcome, including how many
// calls arrive. The call count tells a retry from a final failure, which the error text alone
// would not show.
TEST_F(OtlpExporterTest, AnswersAndRetries) {
  struct Case {
    const char* name;
    std::vector<MockCollector::Mode> answers;
    bool ok;
    int calls;
    const char* error;
  } cases[] = {
      {"accepted", {MockCollector::Mode::kAccept}, true, 1, ""},
      {"unavailable, then accepted",
       {MockCollector::Mode::kUnavailable, MockCollector::Mode::kAccept},
       true,
       2,
       ""},
      {"unavailable twice: one retry only",
       {MockCollector::Mode::kUnavailable, MockCollector::Mode::kUnavailable},
       false,
       2,
       "traces export: UNAVAILABLE: collector unavailable"},
      {"spans rejected: not sent again",
       {MockCollector::Mode::kReject},
       false,
       1,
       "traces export: partial success: 1 spans rejected: spans refused"},
  };
  for (const Case& c : cases) {
    // The collector is shared by all rows, so earlier calls, spans and answers must not leak into
    // the next one.
    collector_.Clear();
    collector_.SetMode(MockCollector::Mode::kAccept);
    for (auto m : c.answers) collector_.Push(m);
    OtlpExporter e = Exporter(collector_.address());
    base::Error err = e.Export(Batch(), Clock::now() + std::chrono::seconds(10));
    EXPECT_EQ(err.ok(), c.ok) << c.name << ": " << err.ToString();
    if (!c.ok) {
      EXPECT_EQ(err.ToString(), c.error) << c.name;
    }
    EXPECT_EQ(collector_.calls(), c.calls) << c.name;
    // The batch holds one span, so a success after a retry must leave one span and not two.
    EXPECT_EQ(collector_.Spans().size(), c.ok ? 1u : 0u) << c.name;
  }
}

TEST_F(OtlpExporterTest, ACollectorThatDoesNotAnswerCostsTheTimeoutOrTheCancel) {
  collector_.SetMode(MockCollector::Mode::kHang);
  {
    // The exporter's 300 ms is shorter than the 10 s the caller allows, so it sets the deadline.
    // DEADLINE_EXCEEDED is a retryable code, but by then the retry would start past the deadline,
    // so the first error comes back without a wait.
    OtlpExporter e = Exporter(collector_.address(), milliseconds(300));
    const auto start = Clock::now();
    base::Error err = e.Export(Batch(), Clock::now() + std::chrono::seconds(10));
    const auto took = Clock::now() - start;
    EXPECT_THAT(err.ToString(), ::testing::StartsWith("traces export: DEADLINE_EXCEEDED"));
    EXPECT_LT(took, std::chrono::seconds(3));
  }
  {
    OtlpExporter e = Exporter(collector_.address());
    // The block above already made one call, so a count of 2 means that this exporter's call has
    // reached the collector and is hanging there.
    std::thread canceller([&] {
      while (collector_.calls() < 2) std::this_thread::sleep_for(milliseconds(5));
      e.Cancel();
    });
    const auto start = Clock::now();
    base::Error err = e.Export(Batch(), Clock::now() + std::chrono::seconds(10));
    // Joined before the checks, so the thread no longer uses the exporter when it is destroyed.
    canceller.join();
    EXPECT_FALSE(err.ok());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    // Cancelling is permanent: a new batch with plenty of time left fails as well.
    EXPECT_FALSE(e.Export(Batch(), Clock::now() + std::chrono::seconds(10)).ok());
  }
}

// Shutting down, the plug-in limits the export: a retry that would start after the limit is
// not waited for.
TEST_F(OtlpExporterTest, ALimitEndsTheWaitForARetry) {
  collector_.SetMode(MockCollector::Mode::kUnavailable);
  OtlpOptions o;
  o.address = collector_.address();
  o.retry_delay = std::chrono::seconds(5);  // waits 2.5 to 7.5 s before the retry
  OtlpExporter e(MakeExportIdentity("p", ""), o);
  // Waits for the first call to arrive, then sets a limit 100 ms ahead. The retry is at least 2.5
  // s away, so it falls past the limit whether Limit lands during the call or during the wait.
  std::thread limiter([&] {
    while (collector_.calls() < 1) std::this_thread::sleep_for(milliseconds(5));
    e.Limit(Clock::now() + milliseconds(100));
  });
  const auto start = Clock::now();
  base::Error err = e.Export(Batch(), Clock::now() + std::chrono::seconds(10));
  limiter.join();
  // The error is the first call's own; giving up on the retry adds no error of its own.
  EXPECT_EQ(err.ToString(), "traces export: UNAVAILABLE: collector unavailable");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  // One call proves that the wait ended without a retry.
  EXPECT_EQ(collector_.calls(), 1);
}

// The calls do not ask gRPC to wait for a connection, so a refused one fails with UNAVAILABLE
// instead of using up the deadline. The code is retryable, and the short delay leaves time for a
// second attempt within the 2 s.
TEST_F(OtlpExporterTest, NothingListeningIsAnErrorNotAWait) {
  OtlpExporter e = Exporter(MockCollector::ClosedAddress(), milliseconds(2000));
  const auto start = Clock::now();
  base::Error err = e.Export(Batch(), Clock::now() + std::chrono::seconds(10));
  EXPECT_THAT(err.ToString(), ::testing::StartsWith("traces export: UNAVAILABLE"));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
}  // namespace host::tracing
