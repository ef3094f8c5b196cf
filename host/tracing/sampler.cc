/*
 * Provides the root sampling decisions behind factory functions that tidy their parameter before a
 * sampler is built. The constant and probabilistic kinds hold only const state and need no lock,
 * while the rate limiter updates its bucket under a mutex. The probabilistic answer depends on the
 * trace id and fraction alone, so repeated calls agree.
 */
#include "host/tracing/sampler.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace host::tracing {
namespace {

class Constant final : public RootSampler {
 public:
  explicit Constant(bool sample) : sample_(sample) {}
  bool ShouldSample(const TraceId&) override { return sample_; }

 private:
  const bool sample_;
};

class Probabilistic final : public RootSampler {
 public:
  // Expects a fraction strictly between 0 and 1, which the factory ensures, so the product fits
  // the cast.
  explicit Probabilistic(double fraction)
      : threshold_(static_cast<uint64_t>(fraction * 9223372036854775808.0)) {}  // 2^63
  bool ShouldSample(const TraceId& id) override {
    uint64_t x = 0;
    for (size_t i = 8; i < 16; ++i) x = x << 8 | id[i];
    // The shift leaves 63 bits, matching the 2^63 scale. For 0.5 the threshold is 2^62, so byte 8
    // of 0x7f passes and 0x80 fails.
    return (x >> 1) < threshold_;
  }

 private:
  const uint64_t threshold_;
};

class RateLimiting final : public RootSampler {
 public:
  RateLimiting(double per_second, std::function<double()> now)
      : rate_(per_second),
        capacity_(std::max(per_second, 1.0)),
        now_(std::move(now)),
        tokens_(capacity_),
        last_(now_()) {}
  bool ShouldSample(const TraceId&) override {
    std::lock_guard<std::mutex> lock(mu_);
    const double now = now_();
    // A clock that stands still or steps back adds no tokens.
    if (now > last_) {
      tokens_ = std::min(capacity_, tokens_ + (now - last_) * rate_);
      last_ = now;
    }
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

 private:
  const double rate_;
  const double capacity_;
  const std::function<double()> now_;
  std::mutex mu_;
  double tokens_;  // guarded by mu_
  double last_;    // guarded by mu_
};

}  // namespace

std::unique_ptr<RootSampler> AlwaysSample() { return std::make_unique<Constant>(true); }
std::unique_ptr<RootSampler> NeverSample() { return std::make_unique<Constant>(false); }

std::unique_ptr<RootSampler> ProbabilisticSampler(double fraction) {
  if (fraction >= 1) return AlwaysSample();
  if (!(fraction > 0)) return NeverSample();  // NaN too
  return std::make_unique<Probabilistic>(fraction);
}

std::unique_ptr<RootSampler> RateLimitingSampler(double per_second,
                                                 std::function<double()> now_seconds) {
  if (!now_seconds) {
    now_seconds = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
  // A NaN rate would make the bucket NaN, and as NaN < 1 is false, every trace would be sampled.
  if (!(per_second > 0)) per_second = 0;
  return std::make_unique<RateLimiting>(per_second, std::move(now_seconds));
}

}  // namespace host::tracing
