/*
 * Turns received header values into a parent context and baggage, and turns a context back into
 * headers. Both directions walk the same configured format list, leaving all parsing and
 * formatting to the trace context functions. Neither keeps state between calls.
 */
#include "host/tracing/propagation.h"

namespace host::tracing {
namespace {

// Header values are passed on only if they cannot change the request they go into.
bool IsPrintableHeaderValue(std::string_view v) {
  if (v.size() > 8192) return false;
  for (char c : v) {
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
    // 0x7e.
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return false;
  }
  return true;
}

}  // namespace

Incoming Extract(const Propagation& propagation, const CarrierValues& carrier) {
  Incoming in;
  for (Format f : propagation.formats) {
    if (f == Format::kW3C) {
      if (auto ctx = ParseTraceparent(carrier.traceparent)) {
        if (auto state = ParseTracestate(carrier.tracestate)) ctx->trace_state = std::move(*state);
        in.context = std::move(*ctx);
      }
    } else if (auto ctx = ParseUberTraceId(carrier.uber_trace_id)) {
      // Replaces the context as a whole, so trace state read earlier from the W3C headers goes too
      // and cannot end up attached to another trace.
      in.context = std::move(*ctx);
    }
  }
  if (propagation.baggage && IsPrintableHeaderValue(carrier.baggage)) {
    in.baggage = std::string(carrier.baggage);
  }
  return in;
}

void Inject(const Propagation& propagation, const SpanContext& ctx, std::string_view baggage,
            const std::function<void(std::string_view name, std::string value)>& set) {
  if (!ctx.valid()) return;
  for (Format f : propagation.formats) {
    if (f == Format::kW3C) {
      set("traceparent", FormatTraceparent(ctx));
      if (!ctx.trace_state.empty()) set("tracestate", ctx.trace_state);
    } else {
      set("uber-trace-id", FormatUberTraceId(ctx));
    }
  }
  if (propagation.baggage && !baggage.empty()) set("baggage", std::string(baggage));
}

}  // namespace host::tracing
