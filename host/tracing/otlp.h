// host/tracing/otlp.h
//
// The export of spans to a trace collector over OTLP/gRPC: plaintext HTTP/2 to the address the
// host gives (a gRPC target such as "localhost:4317"), one unary
// opentelemetry.proto.collector.trace.v1.TraceService/Export call per batch.
//
// EncodeExportRequest builds the request: one ResourceSpans (the process's resource and its
// schema URL), one ScopeSpans per instrumentation scope present in the batch (the gRPC server's
// spans under kGrpcServerScope, the plug-in's own under the plug-in id), each span with its
// ids, parent, trace state, name, kind, times, attributes, events, status (a message only with
// ERROR) and flags: the W3C flags, 0x100 always (whether the parent is remote is known) and
// 0x200 for a remote parent.
//
// OtlpExporter sends it. The channel is made at construction and connects lazily (an unreachable
// collector never stops the plug-in); no compression, no metadata. Each batch has 10 s, retries
// included: a call failing with CANCELLED, DEADLINE_EXCEEDED, ABORTED, OUT_OF_RANGE,
// UNAVAILABLE or DATA_LOSS is tried once more after 5 s +-50 % if that still fits in the time
// left; anything else, a second failure, a request above 64 MiB or a reply naming rejected
// spans is an error (the batch is not sent again).
//
// Thread safety: Export from one thread at a time; Cancel from any thread.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "host/proto/otlp_trace_service.grpc.pb.h"
#include "host/tracing/batch.h"
#include "host/tracing/span.h"

namespace host::tracing {

inline constexpr std::string_view kGrpcServerScopeName =
    "go.opentelemetry.io/contrib/instrumentation/google.golang.org/grpc/otelgrpc";
inline constexpr std::string_view kGrpcServerScopeVersion = "0.70.0";
inline constexpr std::string_view kResourceSchemaUrl = "https://opentelemetry.io/schemas/1.43.0";

// Who made the spans: the resource's attributes (string values) and the plug-in's own scope.
struct ExportIdentity {
  std::vector<Attribute> resource;
  std::string plugin_scope;  // the plug-in id
};

// Fills `out` (empty) with the request for `spans`.
void EncodeExportRequest(
    const ExportIdentity& identity, const std::vector<SpanData>& spans,
    opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest* out);
opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest EncodeExportRequest(
    const ExportIdentity& identity, const std::vector<SpanData>& spans);

struct OtlpOptions {
  std::string address;
  std::chrono::milliseconds timeout{10000};
  std::chrono::milliseconds retry_delay{5000};  // drawn from [0.5, 1.5] times this
  size_t max_request_bytes = size_t{64} << 20;
};

class OtlpExporter final : public SpanExporter {
 public:
  OtlpExporter(ExportIdentity identity, OtlpOptions options);

  base::Error Export(const std::vector<SpanData>& batch, Clock::time_point deadline) override;
  void Limit(Clock::time_point deadline) override;
  void Cancel() override;

 private:
  // One call; `retryable` tells whether a failure may be tried again.
  base::Error Call(const opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest& req,
                   Clock::time_point deadline, bool* retryable);

  const ExportIdentity identity_;
  const OtlpOptions options_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<opentelemetry::proto::collector::trace::v1::TraceService::Stub> stub_;

  std::mutex mu_;
  std::condition_variable cancelled_cv_;                // Cancel or Limit
  bool cancelled_ = false;                              // guarded by mu_
  Clock::time_point limit_ = Clock::time_point::max();  // guarded by mu_
  grpc::ClientContext* running_ = nullptr;              // guarded by mu_
};

// "OK", "CANCELLED", ..., "UNAUTHENTICATED"; "CODE(n)" for others.
std::string GrpcCodeName(grpc::StatusCode code);

}  // namespace host::tracing
