/*
 * Puts the tracing objects together: the first constructor makes an export identity and an OTLP
 * exporter from the plug-in id and configuration, then delegates to the second, which builds the
 * processor and tracer around the exporter it is given.
 */
#include "host/tracing/tracing.h"

namespace host::tracing {
namespace {

#if defined(__x86_64__)
#define ZO_TRACING_ARCH "amd64"
#elif defined(__aarch64__)
#define ZO_TRACING_ARCH "arm64"
#else
#define ZO_TRACING_ARCH "unknown"
#endif

// Adjacent literals are joined at compile time, so the architecture macro has to expand to a
// string literal.
constexpr char kRuntimeDescription[] = "C++17 (compiler " __VERSION__ ") linux/" ZO_TRACING_ARCH;

}  // namespace

ExportIdentity MakeExportIdentity(const std::string& plugin_id, const std::string& version) {
  ExportIdentity id;
  id.plugin_scope = plugin_id;
  id.resource = {
      {"service.name", plugin_id},
      {"service.version", version},
      {"process.runtime.description", std::string(kRuntimeDescription)},
      {"telemetry.sdk.name", std::string("opentelemetry")},
      {"telemetry.sdk.language", std::string("cpp")},
      {"telemetry.sdk.version", std::string("1.45.0")},
  };
  return id;
}

Tracing::Tracing(const TracingConfig& config, const std::string& plugin_id, BatchOptions batch)
    : Tracing(config,
              std::make_unique<OtlpExporter>(MakeExportIdentity(plugin_id, config.plugin_version),
                                             OtlpOptions{config.address}),
              std::move(batch)) {}

// processor_ is declared before tracer_, so it exists before the tracer gets its address and
// outlives it.
Tracing::Tracing(const TracingConfig& config, std::unique_ptr<SpanExporter> exporter,
                 BatchOptions batch)
    : propagation_(config.propagation),
      processor_(std::move(exporter), std::move(batch)),
      tracer_(MakeRootSampler(config), &processor_) {}

}  // namespace host::tracing
