/*
 * Creates spans and carries their data from start to sink. Tracer::Start settles identity and
 * sampling first and allocates SpanData only for a sampled span. That pointer then doubles as the
 * recording flag: the mutators return at once when it is null. End moves it out before calling the
 * sink, so a span is handed over once, whether it ends by a call, by destruction or by being
 * assigned over.
 */
#include "host/tracing/span.h"

#include <chrono>

namespace host::tracing {
namespace {

constexpr size_t kReservedAttributes = 12;

}  // namespace

uint64_t NowUnixNano() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

Span::Span(Span&& other) noexcept
    : context_(std::move(other.context_)), data_(std::move(other.data_)), sink_(other.sink_) {
  other.sink_ = nullptr;
}

Span& Span::operator=(Span&& other) noexcept {
  if (this != &other) {
    // Ends the span being overwritten first, or its recorded data would be destroyed without
    // reaching the sink.
    End();
    context_ = std::move(other.context_);
    data_ = std::move(other.data_);
    sink_ = other.sink_;
    other.sink_ = nullptr;
  }
  return *this;
}

void Span::SetAttribute(std::string_view key, AttributeValue value) {
  if (!data_) return;
  // The search comes before the limit check, so a key already present can still be updated when
  // the span is full, and no drop is counted.
  for (Attribute& a : data_->attributes) {
    if (a.key == key) {
      a.value = std::move(value);
      return;
    }
  }
  if (data_->attributes.size() >= kMaxAttributes) {
    ++data_->dropped_attributes;
    return;
  }
  data_->attributes.push_back({std::string(key), std::move(value)});
}

void Span::AddEvent(std::string_view name, std::vector<Attribute> attributes) {
  if (!data_) return;
  if (data_->events.size() >= kMaxEvents) {
    ++data_->dropped_events;
    return;
  }
  data_->events.push_back({NowUnixNano(), std::string(name), std::move(attributes)});
}

void Span::SetStatus(StatusCode code, std::string_view message) {
  if (!data_) return;
  data_->status = code;
  data_->status_message = code == StatusCode::kError ? std::string(message) : std::string();
}

void Span::RecordError(std::string_view type, std::string_view message) {
  if (!data_) return;
  SetStatus(StatusCode::kError, message);
  // At the event limit this event is only counted as dropped, but the error status above still
  // stands.
  AddEvent("exception",
           {{"exception.type", std::string(type)}, {"exception.message", std::string(message)}});
}

void Span::End() {
  if (!data_) return;
  data_->end_unix_nano = NowUnixNano();
  std::unique_ptr<SpanData> data = std::move(data_);
  if (sink_ != nullptr) sink_->OnEnd(std::move(*data));
}

Tracer::Tracer(std::unique_ptr<RootSampler> root_sampler, SpanSink* sink)
    : root_sampler_(std::move(root_sampler)), sink_(sink) {}

Span Tracer::Start(std::string_view name, SpanKind kind, Scope scope, const SpanContext& parent,
                   bool parent_remote) const {
  Span span;
  SpanContext& ctx = span.context_;
  const bool has_parent = parent.valid();
  bool sampled;
  if (has_parent) {
    ctx.trace_id = parent.trace_id;
    ctx.trace_state = parent.trace_state;
    ctx.debug = parent.debug;
    // Inherits only the random flag; the sampled flag is added below once the decision is known.
    ctx.flags = parent.flags & kRandomFlag;
    sampled = parent.sampled();
  } else {
    ctx.trace_id = NewTraceId();
    sampled = root_sampler_->ShouldSample(ctx.trace_id);
  }
  ctx.span_id = NewSpanId();
  if (sampled) ctx.flags |= kSampledFlag;
  if (!sampled) return span;

  auto data = std::make_unique<SpanData>();
  // Copied only now, when ids and flags are final, so the exported context equals the one passed
  // on.
  data->context = ctx;
  if (has_parent) data->parent_span_id = parent.span_id;
  data->parent_remote = parent_remote;
  data->scope = scope;
  data->name = std::string(name);
  data->kind = kind;
  data->start_unix_nano = NowUnixNano();
  // Room for the attributes a span of ours gets, at once rather than by doubling.
  data->attributes.reserve(kReservedAttributes);
  span.data_ = std::move(data);
  span.sink_ = sink_;
  return span;
}

}  // namespace host::tracing
