// host/server/telemetry.h
//
// CallTelemetry: what one call hands down to the code that serves it, for the requests that
// code sends to the data source: the trace context those requests belong to, and the labels and
// recorder of the outgoing-request metrics (metrics.h). The serving layer makes one per call
// (it reaches the handler through Context::telemetry()); it is valid while the call runs.
//
// The trace context: with tracing on, the context of the call's "sdk.<endpoint>" span, which
// parents the spans of the requests; with tracing off, the caller's context as received (valid
// only if the call carried a valid "traceparent"), which the requests pass on unchanged.
//
// Thread safety: read-only while the call runs; any number of threads may read it.
#pragma once

#include <string>
#include <string_view>

#include "host/tracing/propagation.h"
#include "host/tracing/span.h"
#include "host/tracing/trace_context.h"

namespace host {

class Metrics;

struct CallTelemetry {
  std::string_view endpoint;    // "queryData", "checkHealth", "callResource", ...
  std::string plugin_id;        // the plug-in context's plug-in id: the data source's type
  std::string datasource_name;  // "" when the call names no data source
  std::string datasource_uid;
  std::string tenant_id;  // from the call's "tenantid" metadata; "" when absent

  tracing::SpanContext trace;  // see above; invalid when there is none
  std::string trace_id;        // trace.trace_id as 32 lower-case hex digits; "" when invalid
  std::string baggage;         // the caller's baggage, passed on when propagated
  const tracing::Tracer* tracer = nullptr;            // null: tracing off
  const tracing::Propagation* propagation = nullptr;  // how requests carry the trace
  Metrics* metrics = nullptr;                         // null: nothing counted
};

}  // namespace host
