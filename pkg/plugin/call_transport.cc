#include "pkg/plugin/call_transport.h"

#include <chrono>
#include <cstdlib>
#include <utility>

#include "host/server/metrics.h"
#include "host/tracing/propagation.h"
#include "host/tracing/span.h"

namespace plugin {
namespace {

namespace tracing = host::tracing;

class CallTransport final : public orva::HttpClient {
 public:
  CallTransport(std::shared_ptr<orva::HttpClient> inner, const host::CallTelemetry& telemetry)
      : inner_(std::move(inner)), t_(telemetry) {}

  orva::Response Do(const orva::Request& request) override {
    if (t_.metrics != nullptr) t_.metrics->DataSourceRequestStarted(t_.plugin_id, t_.endpoint);
    tracing::Span span;
    const tracing::SpanContext* carried = &t_.trace;
    if (t_.tracer != nullptr) {
      span = t_.tracer->Start(kOutgoingSpanName, tracing::SpanKind::kClient,
                              tracing::Scope::kPlugin, t_.trace);
      carried = &span.context();
      if (span.recording()) {
        span.SetAttribute("datasource_name", t_.datasource_name);
        span.SetAttribute("datasource_uid", t_.datasource_uid);
        span.SetAttribute("datasource_type", t_.plugin_id);
        if (!t_.tenant_id.empty()) span.SetAttribute("tenant_id", t_.tenant_id);
      }
    }
    orva::Request with_trace;
    const orva::Request* sent = &request;
    if (carried->valid() && t_.propagation != nullptr) {
      with_trace = request;
      tracing::Inject(*t_.propagation, *carried, t_.baggage,
                      [&](std::string_view name, std::string value) {
                        with_trace.header.Set(name, std::move(value));
                      });
      sent = &with_trace;
    }

    const auto start = std::chrono::steady_clock::now();
    orva::Response resp = inner_->Do(*sent);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (span.recording()) {
      span.SetAttribute("http.url", RedactedURL(request.url));
      span.SetAttribute("http.method", request.method);
      if (resp.status < 0) {
        span.SetStatus(tracing::StatusCode::kError, "request failed");
        // The transport's text names the URL: as the span's, without user or password.
        std::string text = resp.error.ToString();
        if (const std::string redacted = RedactedURL(request.url); redacted != request.url) {
          for (size_t at = text.find(request.url); at != std::string::npos;
               at = text.find(request.url, at + redacted.size())) {
            text.replace(at, request.url.size(), redacted);
          }
        }
        span.AddEvent("exception", {{"exception.type", std::string("base::Error")},
                                    {"exception.message", text}});
      } else {
        span.SetAttribute("http.status_code", int64_t{resp.status});
        if (const std::string* length = resp.header.Find("Content-Length")) {
          const long long n = std::atoll(length->c_str());
          if (n > 0) span.SetAttribute("http.content_length", int64_t{n});
        }
        if (resp.status >= 400) {
          span.SetStatus(tracing::StatusCode::kError,
                         "error with HTTP status code " + std::to_string(resp.status));
        }
      }
    }
    span.End();
    if (t_.metrics != nullptr) {
      t_.metrics->DataSourceRequestEnded(t_.plugin_id, t_.endpoint, request.method, resp.status,
                                         seconds, resp.body.size());
    }
    return resp;
  }

 private:
  const std::shared_ptr<orva::HttpClient> inner_;
  const host::CallTelemetry& t_;
};

}  // namespace

std::shared_ptr<orva::HttpClient> wrapCallTransport(std::shared_ptr<orva::HttpClient> inner,
                                                    const host::Context& ctx) {
  if (ctx.telemetry() == nullptr) return inner;
  return std::make_shared<CallTransport>(std::move(inner), *ctx.telemetry());
}

std::string RedactedURL(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const size_t authority = scheme_end + 3;
  const size_t authority_end = url.find_first_of("/?#", authority);
  const std::string_view host_part = url.substr(
      authority, authority_end == std::string_view::npos ? url.npos : authority_end - authority);
  const size_t at = host_part.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority));
  out += host_part.find(':') < at ? "REDACTED:REDACTED" : "REDACTED";
  out.append(url.substr(authority + at));
  return out;
}

}  // namespace plugin
