/*
 * Turns the host's environment variables into a checked TracingConfig, and that config into a root
 * sampler. ReadTracingConfig takes its variables through an EnvLookup, so ProcessEnv serves the
 * running process and a map can stand in for it. An empty address ends the reading at once; after
 * that an unreadable sampler number falls back to 1, while a bad sampler or propagation format is
 * an error. MakeRootSampler expects settings that passed those checks.
 */
#include "host/tracing/config.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace host::tracing {
namespace {

constexpr char kSamplerError[] = "setup tracer: new trace provider: new otel SamplerType: ";

// A number as the host framework reads it: the whole text, no surrounding space.
std::optional<double> ParseNumber(const std::string& text) {
  // strtod skips leading space by itself, so " 0" would be read as 0 without this check. The empty
  // test must come first, as front() needs a character.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) ||
      std::isspace(static_cast<unsigned char>(text.back()))) {
    return std::nullopt;
  }
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

// printf's %f as the host framework writes it (NaN and infinities by name).
std::string FormatParam(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

}  // namespace

EnvLookup ProcessEnv() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    // Copied at once, since a later change to the environment may invalidate getenv's pointer.
    return std::string(v);
  };
}

base::Result<std::optional<TracingConfig>> ReadTracingConfig(const EnvLookup& env,
                                                             std::vector<std::string>* warnings) {
  auto get = [&](const char* name) { return env(name).value_or(std::string()); };
  TracingConfig c;
  c.address = get("GF_INSTANCE_OTLP_ADDRESS");
  if (c.address.empty()) return std::optional<TracingConfig>();
  c.sampler_type = get("GF_INSTANCE_OTLP_SAMPLER_TYPE");
  c.sampler_remote_url = get("GF_INSTANCE_OTLP_SAMPLER_REMOTE_URL");
  c.plugin_version = get("GF_PLUGIN_VERSION");
  if (std::optional<double> p = ParseNumber(get("GF_INSTANCE_OTLP_SAMPLER_PARAM"))) {
    c.sampler_param = *p;
  } else {
    if (warnings != nullptr) warnings->push_back(kSamplerParamWarning);
    c.sampler_param = 1;
  }

  const std::string& type = c.sampler_type;
  if (type.empty() || type == "const") {
    // Written as a negation because NaN fails both comparisons. 5 and -3 pass, 0.5 does not.
    if (!(c.sampler_param >= 1 || c.sampler_param <= 0)) {  // NaN too
      return base::MakeError(
          std::string(kSamplerError) +
          "invalid Param for const SamplerType - must be 0 or 1: " + FormatParam(c.sampler_param));
    }
  } else if (type != "probabilistic" && type != "rateLimiting" && type != "remote") {
    return base::MakeError(std::string(kSamplerError) + "invalid SamplerType type: " + type);
  }

  c.propagation.formats.clear();
  const std::string names = get("GF_INSTANCE_OTLP_PROPAGATION");
  size_t start = 0;
  // The <= gives an empty text or a trailing comma one last, empty item. For "jaeger,w3c" start
  // goes 0, 7, 11 and the loop ends, the size being 10.
  while (start <= names.size()) {
    size_t comma = names.find(',', start);
    if (comma == std::string::npos) comma = names.size();
    const std::string name = names.substr(start, comma - start);
    start = comma + 1;
    if (name.empty()) continue;
    if (name == "w3c") {
      c.propagation.formats.push_back(Format::kW3C);
    } else if (name == "jaeger") {
      c.propagation.formats.push_back(Format::kJaeger);
    } else {
      return base::MakeError(
          "setup tracer: new propagator format: unsupported OpenTelemetry propagator: %!q(<nil>)");
    }
  }
  // Also reached by ",,", which names no format. Baggage is switched on only here, not by an
  // explicit "w3c".
  if (c.propagation.formats.empty()) {
    c.propagation.formats.push_back(Format::kW3C);
    c.propagation.baggage = true;
  }
  return std::optional<TracingConfig>(std::move(c));
}

std::unique_ptr<RootSampler> MakeRootSampler(const TracingConfig& config) {
  const double p = config.sampler_param;
  if (config.sampler_type == "rateLimiting") return RateLimitingSampler(p);
  if (config.sampler_type == "probabilistic" || config.sampler_type == "remote") {
    return ProbabilisticSampler(p);
  }
  return p >= 1 ? AlwaysSample() : NeverSample();
}

}  // namespace host::tracing
