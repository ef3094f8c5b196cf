// host/tracing/sampler.h
//
// RootSampler: decides whether a span without a valid parent is recorded (spans with a parent
// follow their parent's sampled flag; see Tracer). The kinds, by the names the host's
// environment gives them (GF_INSTANCE_OTLP_SAMPLER_TYPE):
//
//   "" or "const"   param 1: every trace, 0: none (other params are refused by the set-up)
//   "probabilistic" a share `p` of traces, chosen by trace id: the trace id's bytes 8 to 15 read
//                   as a big-endian integer, shifted right by one, below floor(p * 2^63);
//                   p >= 1 every trace, p <= 0 none
//   "rateLimiting"  at most `p` traces a second: a token bucket holding max(p, 1) tokens, full at
//                   first, refilled at p tokens a second, one token per sampled trace
//
// Thread safety: ShouldSample may be called from any number of threads.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "host/tracing/trace_context.h"

namespace host::tracing {

class RootSampler {
 public:
  virtual ~RootSampler() = default;
  virtual bool ShouldSample(const TraceId& trace_id) = 0;
};

std::unique_ptr<RootSampler> AlwaysSample();
std::unique_ptr<RootSampler> NeverSample();
std::unique_ptr<RootSampler> ProbabilisticSampler(double fraction);
// `now_seconds` is the clock the bucket refills by; a monotonic clock unless given (tests).
std::unique_ptr<RootSampler> RateLimitingSampler(double per_second,
                                                 std::function<double()> now_seconds = nullptr);

}  // namespace host::tracing
