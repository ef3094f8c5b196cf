// host/tracing/propagation.h
//
// Which header formats carry a trace into and out of the plug-in, and reading and writing them.
//
//   w3c      "traceparent" and "tracestate"
//   jaeger   "uber-trace-id"
//   baggage  "baggage" (passed along as received)
//
// Reading runs the formats in their configured order; a later valid context wins. An invalid
// "traceparent" is ignored with its "tracestate"; an invalid "tracestate" alone is dropped.
// Writing sends every configured format.
//
// Thread safety: plain values and pure functions.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/tracing/trace_context.h"

namespace host::tracing {

enum class Format { kW3C, kJaeger };

struct Propagation {
  std::vector<Format> formats{Format::kW3C};  // in reading order
  bool baggage = false;

  // What the plug-in reads and passes on with tracing off: W3C alone.
  static Propagation W3COnly() { return Propagation{}; }
};

// The first value of each header a call or request carried; empty when absent.
struct CarrierValues {
  std::string_view traceparent;
  std::string_view tracestate;
  std::string_view baggage;
  std::string_view uber_trace_id;
};

struct Incoming {
  SpanContext context;  // invalid when no format gave a valid one
  std::string baggage;  // "" unless baggage is propagated and the header was printable ASCII
};

Incoming Extract(const Propagation& propagation, const CarrierValues& carrier);

// Calls set(name, value) for each header that carries `ctx` (and `baggage`, if any) in the
// configured formats. Names are lower case. Nothing for an invalid context.
void Inject(const Propagation& propagation, const SpanContext& ctx, std::string_view baggage,
            const std::function<void(std::string_view name, std::string value)>& set);

}  // namespace host::tracing
