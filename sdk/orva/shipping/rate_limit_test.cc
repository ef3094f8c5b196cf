// Set-up of the throttles, and their promises: Wait holds logs to the limit per second (on a fake
// clock), Ok passes the share `rate`.
#include "sdk/orva/shipping/rate_limit.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

namespace orva {
namespace {

TEST(RateLimitTest, NewRateLimitClampsAndSplits) {
  struct Case {
    int limit, slots;
    int wantLimit, wantSlots;
    double wantPerSlot;
  };
  const Case cases[] = {
      {1000, 10, 1000, 10, 100}, {5, 10, 5, 10, 0.5},    {0, 10, 1, 10, 0.1},
      {-7, 3, 1, 3, 1.0 / 3},    {100, -1, 100, 1, 100}, {100, 50, 100, 10, 10},
  };
  for (const Case& c : cases) {
    auto r = NewRateLimit(c.limit, c.slots);
    EXPECT_EQ(r->limitPerSec, c.wantLimit) << c.limit << "/" << c.slots;
    EXPECT_EQ(r->slotsLen, c.wantSlots) << c.limit << "/" << c.slots;
    EXPECT_EQ(r->slots, std::vector<int>(static_cast<size_t>(c.wantSlots), 0));
    EXPECT_DOUBLE_EQ(r->limitPerSlotPerSec, c.wantPerSlot) << c.limit << "/" << c.slots;
    EXPECT_EQ(r->previousI, 0);
    EXPECT_GT(r->previousTime, 1600000000000) << "Unix milliseconds";
  }
}

// A fake clock that only moves when the limiter sleeps (or when the test moves it).
struct FakeClock {
  int64_t now = 1700000000050;
  int64_t slept = 0;
  RateClock clock() {
    return RateClock{[this] { return now; },
                     [this](int64_t ms) {
                       EXPECT_GT(ms, 0);
                       now += ms;
                       slept += ms;
                     }};
  }
};

// Producers as fast as possible: every second window of slots lets through at most the limit,
// and the limiter does not hold back more than it must.
TEST(RateLimitTest, WaitHoldsLogsToTheLimitPerSecond) {
  for (int slots : {10, 3, 1, 0}) {
    FakeClock fake;
    RateClock clock = fake.clock();
    auto r = NewRateLimit(25, slots, clock);
    std::vector<int64_t> passed;
    for (int i = 0; i < 250; ++i) {
      r->Wait(clock);
      passed.push_back(fake.now);
      if (i % 7 == 0) fake.now += 3;  // some work between logs
    }
    // Count logs per aligned second: at most the limit in each.
    std::map<int64_t, int> perSecond;
    for (int64_t t : passed) ++perSecond[t / 1000];
    for (const auto& [sec, n] : perSecond) EXPECT_LE(n, 25) << "slots " << slots << " s " << sec;
    const int64_t span = passed.back() - passed.front();
    EXPECT_GE(span, 8000) << "slots " << slots;  // 250 logs at 25/s take about 10 s
    EXPECT_LE(span, 11000) << "slots " << slots;
  }
}

// A quiet gap longer than a second forgets every slot: the next logs pass without sleeping.
TEST(RateLimitTest, WaitForgetsAfterAQuietSecond) {
  FakeClock fake;
  RateClock clock = fake.clock();
  auto r = NewRateLimit(5, 10, clock);
  for (int i = 0; i < 5; ++i) r->Wait(clock);
  EXPECT_EQ(fake.slept, 0);
  fake.now += 1500;
  for (int i = 0; i < 5; ++i) r->Wait(clock);
  EXPECT_EQ(fake.slept, 0);
  r->Wait(clock);
  EXPECT_GT(fake.slept, 0);
}

TEST(DownSamplerTest, SetUpClampsTheRate) {
  struct Case {
    double rate, wantRate, wantDivider;
  };
  for (const Case& c : {Case{1e-12, 1e-8, 1e8}, Case{2.5, 1, 1}, Case{0.25, 0.25, 4}}) {
    auto d = NewDownSampler(c.rate);
    EXPECT_DOUBLE_EQ(d->rate, c.wantRate);
    EXPECT_DOUBLE_EQ(d->divider, c.wantDivider);
    EXPECT_EQ(d->counter, -1);
  }
}

TEST(DownSamplerTest, OkPassesTheShareRate) {
  for (double rate : {1.0, 0.5, 0.25, 0.3, 0.01}) {
    auto d = NewDownSampler(rate);
    int passed = 0;
    for (int i = 0; i < 10000; ++i) passed += d->Ok() ? 1 : 0;
    EXPECT_NEAR(passed, 10000 * rate, 1) << rate;
  }
  // The first log passes, then one in every four.
  auto d = NewDownSampler(0.25);
  std::vector<bool> got;
  for (int i = 0; i < 8; ++i) got.push_back(d->Ok());
  EXPECT_EQ(got, (std::vector<bool>{true, false, false, false, true, false, false, false}));
}

TEST(DownSamplerTest, OkFromSeveralThreadsKeepsTheShare) {
  auto d = NewDownSampler(0.1);
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) passed += d->Ok() ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(passed.load(), 2000);
}

}  // namespace
}  // namespace orva
