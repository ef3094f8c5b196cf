// The transport of a call's requests: a CLIENT span per request, the trace headers added to the
// signed request and nothing else changed, the outgoing-request metrics.
#include "pkg/plugin/call_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/server/metrics.h"
#include "host/tracing/span.h"
#include "pkg/plugin/plugin_testing.h"

namespace plugin {
namespace {

namespace tracing = host::tracing;
using ::testing::HasSubstr;

struct RecordingSink : tracing::SpanSink {
  void OnEnd(tracing::SpanData&& span) override { spans.push_back(std::move(span)); }
  std::vector<tracing::SpanData> spans;
};

std::string Attr(const tracing::SpanData& s, const std::string& key) {
  for (const auto& a : s.attributes) {
    if (a.key != key) continue;
    if (auto* v = std::get_if<std::string>(&a.value)) return *v;
    if (auto* i = std::get_if<int64_t>(&a.value)) return std::to_string(*i);
  }
  return "<absent>";
}

// A request as the client hands it over: signed, with a body.
orva::Request SignedRequest() {
  orva::Request r;
  r.method = "POST";
  r.url = "http://user:pw@orva.test/GetLogs?x=1";
  r.body = R"({"ProjectName":"p"})";
  r.header.Set("Content-Type", "application/json");
  r.header.Set("X-Amz-Date", "20261214T090000Z");
  r.header.Set("Authorization", "AWS4-HMAC-SHA256 Credential=AKID/..., Signature=abc");
  return r;
}

class CallTransportTest : public ::testing::Test {
 protected:
  CallTransportTest() : tracer_(tracing::AlwaysSample(), &sink_) {
    t_.endpoint = "queryData";
    t_.plugin_id = "zavorva-dsapp-datasource";
    t_.datasource_name = "Orva";
    t_.datasource_uid = "ds-1";
    t_.tenant_id = "t1";
    t_.metrics = &metrics_;
    t_.propagation = &w3c_;
    incoming_ =
        *tracing::ParseTraceparent("00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01");
    incoming_.trace_state = "a=1";
  }

  // Sends one request with `answer` through the transport of a call whose trace context is
  // `trace` (tracing on when `traced`); returns the request the wrapped transport got.
  orva::Request Send(const orva::Response& answer, bool traced, const tracing::SpanContext& trace) {
    auto http = std::make_shared<testing::ScriptedHttp>();
    if (answer.status < 0) {
      http->Fail(answer.error.ToString());
    } else {
      http->Answer(answer.status, answer.body);
    }
    t_.tracer = traced ? &tracer_ : nullptr;
    t_.trace = trace;
    host::Context ctx({}, std::nullopt, &t_);
    auto transport = wrapCallTransport(http, ctx);
    orva::Response got = transport->Do(SignedRequest());
    EXPECT_EQ(got.status, answer.status);
    return http->requests().at(0);
  }

  RecordingSink sink_;
  tracing::Tracer tracer_;
  host::Metrics metrics_;
  tracing::Propagation w3c_ = tracing::Propagation::W3COnly();
  host::CallTelemetry t_;
  tracing::SpanContext incoming_;
};

orva::Response Answer(int status, std::string body = "{}") {
  orva::Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TEST_F(CallTransportTest, EachRequestIsAClientSpanWithItsStatus) {
  orva::Response refused;
  refused.status = -1;
  refused.error =
      base::MakeError("Post \"http://user:pw@orva.test/GetLogs?x=1\": Connection refused");
  struct Case {
    orva::Response answer;
    std::string status_code;  // "<absent>" without an answer
    tracing::StatusCode status;
    std::string message;
  } cases[] = {
      {Answer(200), "200", tracing::StatusCode::kUnset, ""},
      {Answer(404), "404", tracing::StatusCode::kError, "error with HTTP status code 404"},
      {Answer(503), "503", tracing::StatusCode::kError, "error with HTTP status code 503"},
      {refused, "<absent>", tracing::StatusCode::kError, "request failed"},
  };
  for (const Case& c : cases) {
    sink_.spans.clear();
    tracing::Span parent = tracer_.Start("sdk.queryData", tracing::SpanKind::kInternal,
                                         tracing::Scope::kPlugin, incoming_);
    const orva::Request sent = Send(c.answer, true, parent.context());
    ASSERT_EQ(sink_.spans.size(), 1u) << c.message;
    const tracing::SpanData& s = sink_.spans[0];
    EXPECT_EQ(s.name, "HTTP Outgoing Request");
    EXPECT_EQ(s.kind, tracing::SpanKind::kClient);
    EXPECT_EQ(s.scope, tracing::Scope::kPlugin);
    EXPECT_EQ(s.context.trace_id, incoming_.trace_id);
    EXPECT_EQ(s.parent_span_id, parent.context().span_id);
    EXPECT_FALSE(s.parent_remote);
    EXPECT_EQ(Attr(s, "datasource_name"), "Orva");
    EXPECT_EQ(Attr(s, "datasource_uid"), "ds-1");
    EXPECT_EQ(Attr(s, "datasource_type"), "zavorva-dsapp-datasource");
    EXPECT_EQ(Attr(s, "tenant_id"), "t1");
    EXPECT_EQ(Attr(s, "http.url"), "http://REDACTED:REDACTED@orva.test/GetLogs?x=1");
    EXPECT_EQ(Attr(s, "http.method"), "POST");
    EXPECT_EQ(Attr(s, "http.status_code"), c.status_code);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.status_message, c.message);
    EXPECT_EQ(s.events.size(), c.answer.status < 0 ? 1u : 0u);
    if (c.answer.status < 0) {
      EXPECT_EQ(s.events[0].name, "exception");
      EXPECT_EQ(std::get<std::string>(s.events[0].attributes[1].value),
                "Post \"http://REDACTED:REDACTED@orva.test/GetLogs?x=1\": Connection refused");
    }
    // The request names this span as its parent, in the parent's trace, sampled.
    EXPECT_EQ(sent.header.Get("traceparent"), tracing::FormatTraceparent(s.context));
    EXPECT_EQ(sent.header.Get("tracestate"), "a=1");
  }
}

// The trace headers are added to the signed request; the signature and the rest stay.
TEST_F(CallTransportTest, TraceHeadersAreAddedAndNothingElseChanges) {
  const orva::Request original = SignedRequest();
  struct Case {
    const char* name;
    bool traced;
    tracing::SpanContext trace;
    bool headers_added;
    bool recorded;
  } cases[] = {
      {"tracing on, sampled", true, incoming_, true, true},
      {"tracing off: the caller's context as received", false, incoming_, true, false},
      {"tracing off, no context: untouched", false, {}, false, false},
  };
  for (const Case& c : cases) {
    sink_.spans.clear();
    orva::Request sent = Send(Answer(200), c.traced, c.trace);
    EXPECT_EQ(sink_.spans.size(), c.recorded ? 1u : 0u) << c.name;
    EXPECT_EQ(sent.header.Has("traceparent"), c.headers_added) << c.name;
    if (!c.traced && c.headers_added) {
      EXPECT_EQ(sent.header.Get("traceparent"),
                "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01")
          << c.name;
      EXPECT_EQ(sent.header.Get("tracestate"), "a=1") << c.name;
    }
    sent.header.Del("traceparent");
    sent.header.Del("tracestate");
    EXPECT_EQ(sent.header.map(), original.header.map()) << c.name;
    EXPECT_EQ(sent.body, original.body) << c.name;
    EXPECT_EQ(sent.url, original.url) << c.name;
    EXPECT_EQ(sent.method, original.method) << c.name;
  }
}

// An unsampled call records nothing, but the request still gets its own span id, unsampled.
TEST_F(CallTransportTest, UnsampledCallPassesAFreshSpanIdOn) {
  tracing::SpanContext unsampled = incoming_;
  unsampled.flags = 0;
  const orva::Request sent = Send(Answer(200), true, unsampled);
  EXPECT_TRUE(sink_.spans.empty());
  const auto ctx = tracing::ParseTraceparent(sent.header.Get("traceparent"));
  ASSERT_TRUE(ctx.has_value());
  EXPECT_EQ(ctx->trace_id, incoming_.trace_id);
  EXPECT_NE(ctx->span_id, incoming_.span_id);
  EXPECT_FALSE(ctx->sampled());
}

TEST_F(CallTransportTest, JaegerAndBaggageWhenConfigured) {
  tracing::Propagation p;
  p.formats = {tracing::Format::kJaeger};
  p.baggage = true;
  t_.propagation = &p;
  t_.baggage = "k=v";
  const orva::Request sent = Send(Answer(200), true, incoming_);
  ASSERT_EQ(sink_.spans.size(), 1u);
  EXPECT_FALSE(sent.header.Has("traceparent"));
  EXPECT_EQ(sent.header.Get("uber-trace-id"),
            "0af7651916cd43dd8448eb211c80319c:" + tracing::ToHex(sink_.spans[0].context.span_id) +
                ":0:1");
  EXPECT_EQ(sent.header.Get("baggage"), "k=v");
}

TEST_F(CallTransportTest, RequestsAreCountedForTheCallsEndpoint) {
  orva::Response refused;
  refused.status = -1;
  refused.error = base::MakeError("refused");
  Send(Answer(200, "0123456789"), false, {});
  Send(Answer(404), true, incoming_);
  Send(refused, true, incoming_);
  const std::string text = metrics_.Prometheus();
  const std::string labels =
      "datasource_type=\"zavorvadsappdatasource\",endpoint=\"queryData\",method=\"POST\","
      "secure_socks_ds_proxy_enabled=\"false\"";
  EXPECT_THAT(text, HasSubstr("plugins_datasource_request_total{code=\"200\"," + labels + "} 1\n"));
  EXPECT_THAT(text, HasSubstr("plugins_datasource_request_total{code=\"404\"," + labels + "} 1\n"));
  EXPECT_THAT(text, HasSubstr("plugins_datasource_response_size_bytes_count{"
                              "datasource_type=\"zavorvadsappdatasource\",endpoint=\"queryData\","
                              "secure_socks_ds_proxy_enabled=\"false\"} 2\n"));
  EXPECT_THAT(text, HasSubstr("plugins_datasource_request_in_flight{"
                              "datasource_type=\"zavorvadsappdatasource\",endpoint=\"queryData\","
                              "secure_socks_ds_proxy_enabled=\"false\"} 0\n"));
}

TEST(CallTransportWithoutTelemetryTest, IsTheWrappedTransportItself) {
  auto http = std::make_shared<testing::ScriptedHttp>();
  EXPECT_EQ(wrapCallTransport(http, host::Context()), http);
}

TEST(RedactedURLTest, UserInformationIsRedacted) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"http://orva.test/GetLogs", "http://orva.test/GetLogs"},
      {"http://u:p@orva.test:8080/a?b=c", "http://REDACTED:REDACTED@orva.test:8080/a?b=c"},
      {"https://token@orva.test/", "https://REDACTED@orva.test/"},
      {"http://orva.test/path@x", "http://orva.test/path@x"},
      {"http://orva.test?u=a@b", "http://orva.test?u=a@b"},
      {"no scheme", "no scheme"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactedURL(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace plugin
