#include "sdk/orva/shipping/rate_limit.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <thread>

namespace orva {

RateClock RateClock::System() {
  return RateClock{[] {
                     return std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                         .count();
                   },
                   [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
}

std::unique_ptr<RateLimit> NewRateLimit(int limitPerSec, int slotsPerSec) {
  return NewRateLimit(limitPerSec, slotsPerSec, RateClock::System());
}

std::unique_ptr<RateLimit> NewRateLimit(int limitPerSec, int slotsPerSec, const RateClock& clock) {
  if (limitPerSec < 1) limitPerSec = 1;
  if (slotsPerSec < 0) slotsPerSec = 1;
  if (slotsPerSec > 10) slotsPerSec = 10;
  auto r = std::make_unique<RateLimit>();
  r->slotsLen = slotsPerSec;
  r->slots.assign(static_cast<size_t>(slotsPerSec), 0);
  r->limitPerSec = limitPerSec;
  r->limitPerSlotPerSec = static_cast<double>(limitPerSec) / static_cast<double>(slotsPerSec);
  r->previousI = 0;
  r->previousTime = clock.nowMillis();
  return r;
}

void RateLimit::Wait() { Wait(RateClock::System()); }

void RateLimit::Wait(const RateClock& clock) {
  // With no slots, the whole second is one slot.
  const int n = slotsLen > 0 ? slotsLen : 1;
  if (slots.size() < static_cast<size_t>(n)) slots.resize(static_cast<size_t>(n), 0);
  // Slot k covers [k * 1000 / n, (k + 1) * 1000 / n) ms: n slots are exactly one second.
  const auto slotOf = [n](int64_t ms) { return ms * n / 1000; };
  const auto slotStart = [n](int64_t slot) { return (slot * 1000 + n - 1) / n; };

  for (;;) {
    const int64_t now = clock.nowMillis();
    const int64_t prevSlot = slotOf(previousTime);
    const int64_t curSlot = slotOf(now);
    const int i = static_cast<int>(((curSlot % n) + n) % n);
    if (curSlot - prevSlot >= n || curSlot < prevSlot) {
      // A whole second (or a clock step back) since the last log: every slot is stale.
      std::fill(slots.begin(), slots.end(), 0);
    } else {
      // Forget the slots passed since the last log; they now stand for the current second.
      for (int64_t s = prevSlot + 1; s <= curSlot; ++s) slots[static_cast<size_t>(s % n)] = 0;
    }
    previousI = i;
    previousTime = now;

    const int64_t inWindow = std::accumulate(slots.begin(), slots.end(), int64_t{0});
    if (inWindow < limitPerSec) {
      ++slots[static_cast<size_t>(i)];
      return;
    }
    clock.sleepMillis(std::max<int64_t>(1, slotStart(curSlot + 1) - now));
  }
}

std::unique_ptr<DownSampler> NewDownSampler(double rate) {
  auto d = std::make_unique<DownSampler>();
  if (rate < 0.00000001) rate = 0.00000001;
  if (rate > 1) rate = 1;
  d->rate = rate;
  d->divider = 1 / rate;
  d->counter = -1;
  return d;
}

bool DownSampler::Ok() {
  std::lock_guard<std::mutex> guard(lock);
  counter += 1;
  if (counter >= divider) counter -= divider;
  return counter < 1;
}

}  // namespace orva
