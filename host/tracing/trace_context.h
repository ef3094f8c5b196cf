// host/tracing/trace_context.h
//
// The identity of a span as it travels between processes: trace id, span id, trace flags and
// the W3C trace state, and the texts that carry it in request headers:
//
//   traceparent    "00-<32 hex trace id>-<16 hex span id>-<2 hex flags>" (W3C Trace Context)
//   tracestate     "key=value,key=value" (at most 32 members), vendor data passed along as is
//   uber-trace-id  "<trace id>:<span id>:<parent id>:<flags>" (Jaeger)
//
// The parsers accept exactly what the host's own tracing library accepts (see each function) and
// answer nullopt for anything else: a caller then starts a new trace.
//
// Thread safety: plain values and pure functions, except NewTraceId/NewSpanId, which may be
// called from any number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host::tracing {

using TraceId = std::array<uint8_t, 16>;
using SpanId = std::array<uint8_t, 8>;

// Trace flags: the caller sampled the trace; the trace id is random (W3C level 2).
inline constexpr uint8_t kSampledFlag = 0x01;
inline constexpr uint8_t kRandomFlag = 0x02;

struct SpanContext {
  TraceId trace_id{};
  SpanId span_id{};
  uint8_t flags = 0;        // kSampledFlag | kRandomFlag, nothing else
  std::string trace_state;  // normalised "k=v,k=v", or ""
  bool remote = false;      // read from a caller's headers
  bool debug = false;       // the caller's uber-trace-id asked for debug (with sampled)

  // Both ids non-zero.
  bool valid() const;
  bool sampled() const { return (flags & kSampledFlag) != 0; }
};

bool IsZero(const TraceId& id);
bool IsZero(const SpanId& id);

// Lower-case hex.
std::string ToHex(const TraceId& id);
std::string ToHex(const SpanId& id);

// Random non-zero ids.
TraceId NewTraceId();
SpanId NewSpanId();

// "traceparent": version, trace id, parent (span) id and flags, each field exactly its length of
// lower-case hex, separated by "-". Refused: any upper-case digit, a field of the wrong length,
// an all-zero id, version "ff"; for version "00" also anything after the flags but one bare
// "-", and flags above "03". Later versions may carry more after a "-" following the flags,
// which is ignored. Flags other than sampled and random are dropped. The result is remote.
std::optional<SpanContext> ParseTraceparent(std::string_view text);
// "00-<trace id>-<span id>-<flags>" (sampled and random only).
std::string FormatTraceparent(const SpanContext& ctx);

// "tracestate": list members "key=value" separated by "," with optional spaces or tabs around
// them (empty members skipped). Keys: "[a-z][a-z0-9_-*/]{0,255}" or
// "[a-z0-9][a-z0-9_-*/]{0,240}@[a-z][a-z0-9_-*/]{0,13}"; values: 1 to 256 printable ASCII
// characters other than "," and "=", not ending in a space. At most 32 members, no key twice.
// Returns the members joined by "," (the empty text for none), or nullopt when invalid.
std::optional<std::string> ParseTracestate(std::string_view text);

// "uber-trace-id": exactly four ":"-separated parts. Trace and span id are lower-case hex of at
// most 32 and 16 digits, left-padded with "0", not all zero; the third part (the parent) is not
// read; flags are hex: 0x01 sampled, 0x02 debug (only together with sampled). The result is
// remote.
std::optional<SpanContext> ParseUberTraceId(std::string_view text);
// "<32 hex>:<16 hex>:0:<flags>" with flags 1 (sampled), 3 (sampled, debug) or 0.
std::string FormatUberTraceId(const SpanContext& ctx);

}  // namespace host::tracing
