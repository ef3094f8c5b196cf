// sdk/orva/shipping/rate_limit.h
//
// The two optional throttles on the way into a client's log buffer:
//   RateLimit    holds the logs let through Wait() to limitPerSec in every second;
//   DownSampler  lets through, on average, the share `rate` of the logs asked about with Ok().
//
// RateLimit splits a second into slotsLen slots and counts the logs let through in each. Wait()
// first forgets the slots that fell out of the last second, then lets the log through when the
// slots together hold fewer than limitPerSec logs, and otherwise sleeps until the next slot starts
// and tries again. Slot k covers the milliseconds [k * 1000 / slotsLen, (k + 1) * 1000 / slotsLen)
// of the Unix epoch, so any slotsLen consecutive slots (and every calendar second) let through at
// most limitPerSec. A slotsLen of 0 (possible through NewRateLimit(n, 0)) counts as one slot of a
// whole second.
//
// DownSampler counts the logs in `counter` (starting at -1): a log passes when the counter, taken
// modulo `divider` (= 1 / rate), falls below 1, which is once in every `divider` logs on average.
//
// Thread safety: RateLimit has no lock of its own; its owner serialises calls of Wait() (the
// worker does it with its own mutex). DownSampler::Ok() takes the sampler's own lock and may be
// called from any number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace orva {

// Time source of the rate limiter: Unix milliseconds and a sleep. Tests inject a fake clock.
struct RateClock {
  std::function<int64_t()> nowMillis;
  std::function<void(int64_t millis)> sleepMillis;
  static RateClock System();
};

struct RateLimit {
  int slotsLen = 0;
  std::vector<int> slots;
  int limitPerSec = 0;
  double limitPerSlotPerSec = 0;
  int previousI = 0;
  int64_t previousTime = 0;  // Unix milliseconds of the last Wait (or of construction)

  // Blocks the caller until one more log fits into the limit, then counts it.
  void Wait();
  void Wait(const RateClock& clock);
};

// limitPerSec below 1 becomes 1; slotsPerSec below 0 becomes 1, above 10 becomes 10 (0 stays 0).
// The slots are all 0, limitPerSlotPerSec is limitPerSec / slotsPerSec and previousTime is now.
std::unique_ptr<RateLimit> NewRateLimit(int limitPerSec, int slotsPerSec);
std::unique_ptr<RateLimit> NewRateLimit(int limitPerSec, int slotsPerSec, const RateClock& clock);

struct DownSampler {
  double rate = 1;
  double divider = 1;
  double counter = -1;
  std::mutex lock;

  // True when the next log passes, false when it is left out.
  bool Ok();
};

// The worker's down-sampler set-up: a rate below 1e-8 becomes 1e-8, one above 1 becomes 1;
// divider = 1 / rate, counter = -1. The caller makes one only for a rate above 0.
std::unique_ptr<DownSampler> NewDownSampler(double rate);

}  // namespace orva
