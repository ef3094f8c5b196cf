// host/tracing/config.h
//
// The tracing settings the host passes to the plug-in process in its environment, read and
// checked as the host's own plug-in framework does:
//
//   GF_INSTANCE_OTLP_ADDRESS        the collector's gRPC target; tracing is on only when it is
//                                   present and not empty (the other variables are read then)
//   GF_INSTANCE_OTLP_PROPAGATION    "w3c", "jaeger" or both, comma-separated (no spaces, case
//                                   matters; empty items skipped); none: W3C plus baggage
//   GF_INSTANCE_OTLP_SAMPLER_TYPE   "" / "const", "probabilistic", "rateLimiting", "remote"
//   GF_INSTANCE_OTLP_SAMPLER_PARAM  a number; unreadable or empty: 1, with a warning
//   GF_INSTANCE_OTLP_SAMPLER_REMOTE_URL   the remote sampler's URL (type "remote" only)
//   GF_PLUGIN_VERSION               the plug-in's version, for the exported resource
//
// Refused settings fail with the host framework's texts, checked sampler first, then
// propagation:
//   setup tracer: new trace provider: new otel SamplerType: invalid SamplerType type: <type>
//   setup tracer: new trace provider: new otel SamplerType: invalid Param for const SamplerType -
//   must be 0 or 1: <param, %f> setup tracer: new propagator format: unsupported OpenTelemetry
//   propagator: %!q(<nil>)
// (the last names no format: the host framework's text is that literal).
//
// Thread safety: pure functions.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "host/tracing/propagation.h"
#include "host/tracing/sampler.h"

namespace host::tracing {

struct TracingConfig {
  std::string address;
  Propagation propagation;
  std::string sampler_type;
  double sampler_param = 1;
  std::string sampler_remote_url;
  std::string plugin_version;
};

// The value of an environment variable, or nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The process's own environment.
EnvLookup ProcessEnv();

inline constexpr char kSamplerParamWarning[] =
    "Could not parse sampler param to float, defaulting to 1.0";

// nullopt: tracing off. `warnings`, when given, receives the texts of settings replaced by their
// default.
base::Result<std::optional<TracingConfig>> ReadTracingConfig(
    const EnvLookup& env, std::vector<std::string>* warnings = nullptr);

// The root sampler of checked settings. The remote sampler samples the fraction of its
// parameter (it never asks the remote URL).
std::unique_ptr<RootSampler> MakeRootSampler(const TracingConfig& config);

}  // namespace host::tracing
