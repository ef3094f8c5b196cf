/*
 * Encodes batches of finished spans as OTLP requests and sends them over gRPC. Export works out
 * one deadline for the batch, encodes it once, and hands the same request to Call, at most twice.
 * The mutex guards the cancel flag, the limit and the pointer to the running call, which is how
 * Cancel and Limit reach an Export blocked on another thread. It is not held during the network
 * call, so neither has to wait for the collector.
 */
#include "host/tracing/otlp.h"

#include <random>

namespace host::tracing {
namespace {

namespace collector = opentelemetry::proto::collector::trace::v1;
namespace common = opentelemetry::proto::common::v1;
namespace trace = opentelemetry::proto::trace::v1;

// Both bits lie above the low eight, where the W3C flags go, so combining them loses nothing. A
// sampled span gets 0x101 with a local parent and 0x301 with a remote one.
constexpr uint32_t kParentRemoteKnown = 0x100;
constexpr uint32_t kParentRemote = 0x200;

// The overload chosen for the held type decides which field of AnyValue is set, so a bool goes out
// as a bool and not as the integer 1.
void SetValue(const AttributeValue& value, common::AnyValue* out) {
  struct Visitor {
    common::AnyValue* out;
    void operator()(const std::string& s) const { out->set_string_value(s); }
    void operator()(int64_t i) const { out->set_int_value(i); }
    void operator()(bool b) const { out->set_bool_value(b); }
    void operator()(double d) const { out->set_double_value(d); }
  };
  std::visit(Visitor{out}, value);
}

// A template so that the resource, the spans and their events can share it. Entries are appended
// in order, and keys are not checked for duplicates.
template <typename Repeated>
void AddAttributes(const std::vector<Attribute>& attributes, Repeated* out) {
  out->Reserve(static_cast<int>(attributes.size()));
  for (const Attribute& a : attributes) {
    common::KeyValue* kv = out->Add();
    kv->set_key(a.key);
    SetValue(a.value, kv->mutable_value());
  }
}

void EncodeSpan(const SpanData& s, trace::Span* out) {
  out->set_trace_id(s.context.trace_id.data(), s.context.trace_id.size());
  out->set_span_id(s.context.span_id.data(), s.context.span_id.size());
  out->set_trace_state(s.context.trace_state);
  // An all-zero parent id marks a root span; its field is left empty rather than filled with eight
  // zero bytes.
  if (!IsZero(s.parent_span_id)) {
    out->set_parent_span_id(s.parent_span_id.data(), s.parent_span_id.size());
  }
  out->set_name(s.name);
  // A plain cast, so the numbers of SpanKind must stay equal to those of the protobuf enum. The
  // same holds for the status code below.
  out->set_kind(static_cast<trace::Span::SpanKind>(s.kind));
  out->set_start_time_unix_nano(s.start_unix_nano);
  out->set_end_time_unix_nano(s.end_unix_nano);
  AddAttributes(s.attributes, out->mutable_attributes());
  out->set_dropped_attributes_count(s.dropped_attributes);
  for (const SpanEvent& e : s.events) {
    trace::Span::Event* ev = out->add_events();
    ev->set_time_unix_nano(e.time_unix_nano);
    ev->set_name(e.name);
    AddAttributes(e.attributes, ev->mutable_attributes());
  }
  out->set_dropped_events_count(s.dropped_events);
  trace::Status* status = out->mutable_status();
  status->set_code(static_cast<trace::Status::StatusCode>(s.status));
  if (s.status == StatusCode::kError) status->set_message(s.status_message);
  out->set_flags(static_cast<uint32_t>(s.context.flags) | kParentRemoteKnown |
                 (s.parent_remote ? kParentRemote : 0));
}

// Codes outside the list, such as UNKNOWN, INTERNAL and RESOURCE_EXHAUSTED, make the first failure
// final.
bool Retryable(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::CANCELLED:
    case grpc::StatusCode::DEADLINE_EXCEEDED:
    case grpc::StatusCode::ABORTED:
    case grpc::StatusCode::OUT_OF_RANGE:
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::DATA_LOSS:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string GrpcCodeName(grpc::StatusCode code) {
  // Indexed by the numeric gRPC code, so the order matters: UNAVAILABLE is 14 and must stay the
  // fifteenth entry.
  static const char* const kNames[] = {"OK",
                                       "CANCELLED",
                                       "UNKNOWN",
                                       "INVALID_ARGUMENT",
                                       "DEADLINE_EXCEEDED",
                                       "NOT_FOUND",
                                       "ALREADY_EXISTS",
                                       "PERMISSION_DENIED",
                                       "RESOURCE_EXHAUSTED",
                                       "FAILED_PRECONDITION",
                                       "ABORTED",
                                       "OUT_OF_RANGE",
                                       "UNIMPLEMENTED",
                                       "INTERNAL",
                                       "UNAVAILABLE",
                                       "DATA_LOSS",
                                       "UNAUTHENTICATED"};
  const int n = static_cast<int>(code);
  // Both ends are checked because a status code can hold a number outside the table; 17 gives
  // "CODE(17)".
  if (n >= 0 && n < static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))) return kNames[n];
  return "CODE(" + std::to_string(n) + ")";
}

collector::ExportTraceServiceRequest EncodeExportRequest(const ExportIdentity& identity,
                                                         const std::vector<SpanData>& spans) {
  collector::ExportTraceServiceRequest req;
  EncodeExportRequest(identity, spans, &req);
  return req;
}

void EncodeExportRequest(const ExportIdentity& identity, const std::vector<SpanData>& spans,
                         collector::ExportTraceServiceRequest* out) {
  collector::ExportTraceServiceRequest& req = *out;
  // Appends to the message, which is why it has to start empty: leftovers from an earlier batch
  // would be sent again.
  trace::ResourceSpans* rs = req.add_resource_spans();
  AddAttributes(identity.resource, rs->mutable_resource()->mutable_attributes());
  rs->set_schema_url(std::string(kResourceSchemaUrl));
  // One ScopeSpans per scope, in the order the scopes first appear.
  trace::ScopeSpans* by_scope[2] = {nullptr, nullptr};
  for (const SpanData& s : spans) {
    // A reference to the slot, so that the assignment below is remembered for later spans of the
    // same scope. The stored pointer survives adding the second scope, as protobuf keeps repeated
    // messages behind pointers.
    trace::ScopeSpans*& ss = by_scope[s.scope == Scope::kGrpcServer ? 0 : 1];
    if (ss == nullptr) {
      ss = rs->add_scope_spans();
      if (s.scope == Scope::kGrpcServer) {
        ss->mutable_scope()->set_name(std::string(kGrpcServerScopeName));
        ss->mutable_scope()->set_version(std::string(kGrpcServerScopeVersion));
      } else {
        ss->mutable_scope()->set_name(identity.plugin_scope);
      }
    }
    EncodeSpan(s, ss->add_spans());
  }
}

OtlpExporter::OtlpExporter(ExportIdentity identity, OtlpOptions options)
    : identity_(std::move(identity)), options_(std::move(options)) {
  grpc::ChannelArguments args;
  args.SetString(GRPC_ARG_PRIMARY_USER_AGENT_STRING, "zavorva-dsapp-datasource OTLP exporter");
  // Reads options_ and not options, which has been moved from by now.
  channel_ = grpc::CreateCustomChannel(options_.address, grpc::InsecureChannelCredentials(), args);
  stub_ = collector::TraceService::NewStub(channel_);
}

void OtlpExporter::Limit(Clock::time_point deadline) {
  std::lock_guard<std::mutex> lock(mu_);
  // A limit can only be brought forward, and it stays in force for later batches. Export reads it
  // before the first call and again around the wait for a retry.
  limit_ = std::min(limit_, deadline);
  cancelled_cv_.notify_all();
}

void OtlpExporter::Cancel() {
  std::lock_guard<std::mutex> lock(mu_);
  // Nothing resets this flag, so after Cancel each further call fails before it reaches the
  // network.
  cancelled_ = true;
  // The context lives on the stack of Call. Holding the mutex keeps it alive here, since Call must
  // take the same mutex to clear the pointer before it returns.
  if (running_ != nullptr) running_->TryCancel();
  cancelled_cv_.notify_all();
}

base::Error OtlpExporter::Call(const collector::ExportTraceServiceRequest& req,
                               Clock::time_point deadline, bool* retryable) {
  *retryable = false;
  // A gRPC client context serves a single call, so the retry needs a fresh one.
  grpc::ClientContext cc;
  // gRPC is given a system_clock time, so the time left on Clock is added to the system's now. A
  // deadline already past counts as zero time left.
  cc.set_deadline(std::chrono::system_clock::now() +
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(
                      std::max(deadline - Clock::now(), Clock::duration::zero())));
  {
    // The check and the registration share one lock. A Cancel is therefore either seen here or
    // finds the context to cancel; it can't slip in between.
    std::lock_guard<std::mutex> lock(mu_);
    if (cancelled_) return base::MakeError("traces export: cancelled");
    running_ = &cc;
  }
  collector::ExportTraceServiceResponse resp;
  grpc::Status st = stub_->Export(&cc, req, &resp);
  {
    std::lock_guard<std::mutex> lock(mu_);
    running_ = nullptr;
  }
  if (!st.ok()) {
    *retryable = Retryable(st.error_code());
    return base::MakeError("traces export: " + GrpcCodeName(st.error_code()) + ": " +
                           st.error_message());
  }
  // A collector may answer OK and still refuse spans. A message with a count of 0 is an error too,
  // and retryable stays false, so the accepted part is not sent twice.
  if (resp.has_partial_success() && (resp.partial_success().rejected_spans() != 0 ||
                                     !resp.partial_success().error_message().empty())) {
    return base::MakeError("traces export: partial success: " +
                           std::to_string(resp.partial_success().rejected_spans()) +
                           " spans rejected: " + resp.partial_success().error_message());
  }
  return {};
}

base::Error OtlpExporter::Export(const std::vector<SpanData>& batch, Clock::time_point deadline) {
  // The earliest of the caller's deadline, the batch's own timeout and the limit wins, and it
  // covers the first call, the wait and the retry together.
  deadline = std::min(deadline, Clock::now() + options_.timeout);
  {
    std::lock_guard<std::mutex> lock(mu_);
    deadline = std::min(deadline, limit_);
  }
  // The request's thousands of small parts come from one arena, freed at once.
  google::protobuf::ArenaOptions arena_options;
  arena_options.start_block_size = 64 << 10;
  arena_options.max_block_size = 256 << 10;
  google::protobuf::Arena arena(arena_options);
  // The arena owns the request, so it must not be deleted, and it has to outlive both calls.
  auto* request =
      google::protobuf::Arena::CreateMessage<collector::ExportTraceServiceRequest>(&arena);
  EncodeExportRequest(identity_, batch, request);
  const collector::ExportTraceServiceRequest& req = *request;
  const size_t size = req.ByteSizeLong();
  // Exactly the limit is still allowed. The check comes before the first call, so an oversized
  // batch costs no network traffic.
  if (size > options_.max_request_bytes) {
    return base::MakeError("traces export: request of " + std::to_string(size) +
                           " bytes is above the limit of " +
                           std::to_string(options_.max_request_bytes));
  }
  bool retryable = false;
  base::Error err = Call(req, deadline, &retryable);
  if (err.ok() || !retryable) return err;

  // Seeded once per thread and kept, so drawing a delay needs no lock.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  // With the default delay of 5000 ms the wait falls between 2500 and 7500 ms.
  const double factor = std::uniform_real_distribution<double>(0.5, 1.5)(gen);
  const Clock::time_point retry_at =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(options_.retry_delay * factor);
  {
    // The condition is tested before any waiting. If the first call fails after 4 s of a 10 s
    // deadline and the delay drawn is 7 s, the retry would start at 11 s, so the first error is
    // returned at once. A cancel or an earlier limit ends a wait already begun in the same way;
    // reaching retry_at with the condition false goes on to the retry.
    std::unique_lock<std::mutex> lock(mu_);
    // A retry that would start past the deadline (or past a limit set meanwhile) is not made.
    if (cancelled_cv_.wait_until(
            lock, retry_at, [&] { return cancelled_ || retry_at >= std::min(deadline, limit_); })) {
      return err;
    }
    // A limit set during the wait may lie after retry_at; the retry is then made, but with less
    // time.
    deadline = std::min(deadline, limit_);
  }
  return Call(req, deadline, &retryable);
}

}  // namespace host::tracing
