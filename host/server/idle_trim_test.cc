#include "host/server/idle_trim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace host {
namespace {

using std::chrono::milliseconds;

// Waits up to `limit` for `pred`; false when it never held.
template <typename Pred>
bool Eventually(Pred pred, milliseconds limit = milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// Records which stage ran, in order, and whether a call was running at the time.
struct Journal {
  std::mutex mu;
  std::string ran;
  std::atomic<bool> in_call{false};
  std::atomic<bool> ran_in_call{false};
  std::function<void()> Stage(char name) {
    return [this, name] {
      if (in_call.load()) ran_in_call.store(true);
      std::lock_guard<std::mutex> lock(mu);
      ran += name;
    };
  }
  std::string Ran() {
    std::lock_guard<std::mutex> lock(mu);
    return ran;
  }
};

TEST(IdleTrimmerTest, StagesRunInOrderOncePerIdleStretch) {
  Journal j;
  IdleTrimmer t({{milliseconds(20), j.Stage('a')}, {milliseconds(60), j.Stage('b')}});
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      for (int k = 0; k < 50; ++k) IdleTrimmer::Call call(t);
    });
  }
  for (auto& c : callers) c.join();
  ASSERT_TRUE(Eventually([&] { return !j.Ran().empty() && j.Ran().back() == 'b'; }));
  // (A busy machine may pause the callers long enough for an 'a' in the middle of the burst.)
  const std::string after_burst = j.Ran();
  EXPECT_EQ(after_burst.substr(after_burst.size() - 2), "ab");
  // Idle with no call since: nothing more.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(j.Ran(), after_burst);
  // The next stretch runs both again.
  { IdleTrimmer::Call call(t); }
  ASSERT_TRUE(Eventually([&] { return j.Ran() == after_burst + "ab"; }));
}

TEST(IdleTrimmerTest, ACallEndsTheStretchAndNothingRunsWhileItLasts) {
  Journal j;
  IdleTrimmer t({{milliseconds(10), j.Stage('a')}, {milliseconds(300), j.Stage('b')}});
  { IdleTrimmer::Call first(t); }
  ASSERT_TRUE(Eventually([&] { return j.Ran() == "a"; }));
  {
    // Starts before 'b' is due: the stretch ends without it.
    IdleTrimmer::Call call(t);
    j.in_call.store(true);
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_EQ(j.Ran(), "a");
    j.in_call.store(false);
  }
  ASSERT_TRUE(Eventually([&] { return j.Ran() == "aab"; }));
  EXPECT_FALSE(j.ran_in_call.load());
}

TEST(IdleTrimmerTest, NothingBeforeTheFirstCallAndAPromptStop) {
  Journal j;
  const auto t0 = std::chrono::steady_clock::now();
  {
    // A long delay pending when the trimmer goes: the destructor does not wait it out.
    IdleTrimmer t({{milliseconds(60000), j.Stage('a')}});
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(j.Ran(), "");
    { IdleTrimmer::Call call(t); }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  EXPECT_EQ(j.Ran(), "");
}

}  // namespace
}  // namespace host
