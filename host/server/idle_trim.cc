/*
 * Runs the stages on one background thread while no call is active. CallStarted and CallEnded
 * update counters under mu_ and signal cv_; Loop waits there for a stretch to begin, then for each
 * stage's deadline, and abandons the remaining stages when a call starts.
 */
#include "host/server/idle_trim.h"

#include <malloc.h>

#include <utility>

namespace host {

void IdleTrimmer::TrimAllocator() { ::malloc_trim(0); }

// thread_ is declared last, so the other members are ready before Loop starts.
IdleTrimmer::IdleTrimmer(std::vector<Stage> stages)
    : stages_(std::move(stages)), thread_([this] { Loop(); }) {}

IdleTrimmer::~IdleTrimmer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void IdleTrimmer::CallStarted() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++active_;
    ++started_;
  }
  cv_.notify_all();
}

void IdleTrimmer::CallEnded() {
  bool idle;
  {
    std::lock_guard<std::mutex> lock(mu_);
    --active_;
    ended_ = true;
    idle = active_ == 0;
  }
  if (idle) cv_.notify_all();
}

void IdleTrimmer::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || (ended_ && active_ == 0); });
    if (stopping_) return;
    // An idle stretch begins; any call started from here on ends it.
    ended_ = false;
    // Comparing started_ rather than active_ also catches a call that started and ended before
    // this thread woke.
    const uint64_t seen = started_;
    const auto begin = std::chrono::steady_clock::now();
    for (const Stage& stage : stages_) {
      const bool interrupted =
          cv_.wait_until(lock, begin + stage.delay, [&] { return stopping_ || started_ != seen; });
      if (stopping_) return;
      if (interrupted) break;
      // Without the unlock, calls starting or ending would block on mu_ until the stage finished.
      lock.unlock();
      stage.run();
      lock.lock();
    }
  }
}

}  // namespace host
