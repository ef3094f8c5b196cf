// host/tracing/span.h
//
// Spans: Tracer starts them, the code that does the work adds attributes, events and a status,
// and End() hands a recorded span to the SpanSink (the batch processor, batch.h) that exports it.
//
// Sampling is parent-based: a span whose parent context is valid is recorded exactly when the
// parent's sampled flag is set; a span without one starts a new trace (fresh trace id) and the
// RootSampler decides. A span that is not recorded still gets its own span id and passes the
// trace on (with the sampled flag clear), but keeps no data and costs no allocation.
//
//   Span span = tracer.Start("sdk.queryData", SpanKind::kInternal, Scope::kPlugin, parent);
//   span.SetAttribute("plugin_id", plugin_id);
//   if (!err.ok()) span.RecordError("base.Error", err.ToString());
//   // ~Span ends it.
//
// Thread safety: a Tracer may start spans from any number of threads. One Span belongs to one
// thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/tracing/sampler.h"
#include "host/tracing/trace_context.h"

namespace host::tracing {

enum class SpanKind { kInternal = 1, kServer = 2, kClient = 3 };

// Which part of the plug-in made a span (the export's instrumentation scope, see otlp.h).
enum class Scope { kGrpcServer, kPlugin };

enum class StatusCode { kUnset = 0, kOk = 1, kError = 2 };

using AttributeValue = std::variant<std::string, int64_t, bool, double>;

struct Attribute {
  std::string key;
  AttributeValue value;
};

struct SpanEvent {
  uint64_t time_unix_nano = 0;
  std::string name;
  std::vector<Attribute> attributes;
};

// At most this many attributes and events a span; more are counted as dropped.
inline constexpr size_t kMaxAttributes = 128;
inline constexpr size_t kMaxEvents = 128;

// What a recorded span hands to its sink when it ends.
struct SpanData {
  SpanContext context;      // own ids, flags and inherited trace state
  SpanId parent_span_id{};  // all zero: no parent
  bool parent_remote = false;
  Scope scope = Scope::kPlugin;
  std::string name;
  SpanKind kind = SpanKind::kInternal;
  uint64_t start_unix_nano = 0;
  uint64_t end_unix_nano = 0;
  std::vector<Attribute> attributes;
  uint32_t dropped_attributes = 0;
  std::vector<SpanEvent> events;
  uint32_t dropped_events = 0;
  StatusCode status = StatusCode::kUnset;
  std::string status_message;  // only with kError
};

// Receives recorded spans as they end. Must not block.
class SpanSink {
 public:
  virtual ~SpanSink() = default;
  virtual void OnEnd(SpanData&& span) = 0;
};

// Nanoseconds since the Unix epoch, now.
uint64_t NowUnixNano();

class Span {
 public:
  Span() = default;  // no span at all (tracing off): every method does nothing
  Span(Span&& other) noexcept;
  Span& operator=(Span&& other) noexcept;
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  ~Span() { End(); }

  // The span's identity, to pass on or to parent other spans; invalid for Span().
  const SpanContext& context() const { return context_; }
  // Whether the span keeps what is added to it (it was sampled).
  bool recording() const { return data_ != nullptr; }

  // Sets an attribute, replacing one of the same key.
  void SetAttribute(std::string_view key, AttributeValue value);
  void SetAttribute(std::string_view key, std::string_view value) {
    if (recording()) SetAttribute(key, AttributeValue(std::string(value)));
  }
  void SetAttribute(std::string_view key, const std::string& value) {
    SetAttribute(key, std::string_view(value));
  }
  void SetAttribute(std::string_view key, const char* value) {
    SetAttribute(key, std::string_view(value));
  }
  void AddEvent(std::string_view name, std::vector<Attribute> attributes = {});
  // kError keeps `message`; the other codes carry none.
  void SetStatus(StatusCode code, std::string_view message = {});
  // Status kError with `message`, and an "exception" event with "exception.type" and
  // "exception.message".
  void RecordError(std::string_view type, std::string_view message);
  // Ends the span now and hands it to the sink if recorded. Later calls do nothing.
  void End();

 private:
  friend class Tracer;
  SpanContext context_;
  std::unique_ptr<SpanData> data_;
  SpanSink* sink_ = nullptr;
};

class Tracer {
 public:
  // `sink` must outlive the tracer and every span it starts.
  Tracer(std::unique_ptr<RootSampler> root_sampler, SpanSink* sink);

  // Starts a span under `parent` (invalid: a new trace). `parent_remote` marks a parent that
  // came from the caller (it decides a flag of the export, not the sampling).
  Span Start(std::string_view name, SpanKind kind, Scope scope, const SpanContext& parent,
             bool parent_remote = false) const;

 private:
  std::unique_ptr<RootSampler> root_sampler_;
  SpanSink* sink_;
};

}  // namespace host::tracing
