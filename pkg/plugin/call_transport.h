// pkg/plugin/call_transport.h
//
// The transport of one call's requests to the service. wrapCallTransport(inner, ctx) returns an
// orva::HttpClient over `inner` bound to the call of `ctx`; each request it sends (each attempt
// of a retried one) is
//   - counted in the outgoing-request metrics (host/server/metrics.h) under the call's endpoint
//     and the data source's type;
//   - with tracing on, a CLIENT span "HTTP Outgoing Request" under the call's span, with the
//     labels "datasource_name", "datasource_uid", "datasource_type" (the plug-in id) and the
//     call's "tenant_id", then "http.url" (user and password in it redacted), "http.method",
//     "http.status_code" and "http.content_length" (when the answer states one above 0); its
//     status is ERROR "request failed" with an "exception" event (the transport's text, the URL
//     in it redacted as "http.url") when no answer came, ERROR
//     "error with HTTP status code <n>" for 400 and above; the request carries the span's
//     context ("traceparent", and so on, in the formats the host configured);
//   - with tracing off, a request of a call that came with a valid W3C trace context carries
//     that context as it came ("traceparent", "tracestate").
// The trace headers go on a copy of the request, after it was signed: they are not signed and
// the signature stays as it is. Nothing else of the request changes. For a context without
// telemetry (the background context) `inner` itself is returned.
//
// Thread safety: the returned client may be used from any number of threads while the call runs;
// it must not outlive the call.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/server/handler.h"
#include "sdk/orva/http.h"

namespace plugin {

inline constexpr std::string_view kOutgoingSpanName = "HTTP Outgoing Request";

std::shared_ptr<orva::HttpClient> wrapCallTransport(std::shared_ptr<orva::HttpClient> inner,
                                                    const host::Context& ctx);

// The URL with the password and user of its user information replaced by "REDACTED"
// ("http://REDACTED:REDACTED@host/path"); other URLs unchanged.
std::string RedactedURL(std::string_view url);

}  // namespace plugin
