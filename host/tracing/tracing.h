// host/tracing/tracing.h
//
// Tracing: the plug-in process's tracing once the host turned it on (config.h): the tracer that
// starts the spans of every call, the formats that carry traces in and out, and the batch
// processor that exports ended spans to the collector on one thread of its own (batch.h,
// otlp.h). With tracing off there is no Tracing object at all: no thread, no connection.
//
// The exported resource: service.name (the plug-in id), service.version (GF_PLUGIN_VERSION, else
// empty), process.runtime.description, telemetry.sdk.name/.language/.version.
//
// Thread safety: tracer() and propagation() from any thread; Shutdown from one, after the last
// call ended.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "host/tracing/batch.h"
#include "host/tracing/config.h"
#include "host/tracing/otlp.h"
#include "host/tracing/propagation.h"
#include "host/tracing/span.h"

namespace host::tracing {

ExportIdentity MakeExportIdentity(const std::string& plugin_id, const std::string& version);

class Tracing {
 public:
  // Starts exporting to `config.address` (the connection is made on the first export).
  // `batch` sets the processor's limits and its problem reporter.
  Tracing(const TracingConfig& config, const std::string& plugin_id, BatchOptions batch);
  // The same over another exporter (tests).
  Tracing(const TracingConfig& config, std::unique_ptr<SpanExporter> exporter, BatchOptions batch);

  const Tracer& tracer() const { return tracer_; }
  const Propagation& propagation() const { return propagation_; }

  // Exports the spans still queued within `bound` and stops the export thread.
  void Shutdown(std::chrono::milliseconds bound) { processor_.Shutdown(bound); }
  uint64_t dropped() const { return processor_.dropped(); }

 private:
  Propagation propagation_;
  BatchSpanProcessor processor_;
  Tracer tracer_;
};

}  // namespace host::tracing
