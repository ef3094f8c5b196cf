// host/server/idle_trim.h
//
// IdleTrimmer: gives memory back to the system once the process has been idle for a while. A
// large answer leaves megabytes of freed memory in the allocator's per-thread arenas and warm
// buffers in the frame pools; without a trim the resident size at rest depends on which threads
// served the last calls, and a plug-in that sits idle between dashboard refreshes keeps it all.
//
//   IdleTrimmer trimmer({{500ms, &IdleTrimmer::TrimAllocator},
//                        {10s, [] { host::ReleasePooledBuffers(); IdleTrimmer::TrimAllocator();
//                        }}});
//   {
//     IdleTrimmer::Call call(trimmer);  // for the length of each call
//     ...
//   }
//
// Each stage runs once per idle stretch, when the stretch (which begins as the last running call
// ends) reaches the stage's delay, in the order given (delays ascending). A call that starts
// ends the stretch; the stages still due wait for the next one. Nothing runs before the first
// call or while idle with no call since the last stretch.
//
// One thread for the life of the trimmer, started in the constructor and joined in the
// destructor, which does not wait for pending delays. The stages run on that thread, never
// while a call is running at the time they start (a call that starts during one runs beside
// it: the allocator's trim and the pools are thread-safe).
//
// Thread safety: CallStarted/CallEnded (and Call) may be used from any number of threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

class IdleTrimmer {
 public:
  struct Stage {
    std::chrono::milliseconds delay;
    std::function<void()> run;
  };

  // The allocator's own trim (malloc_trim), giving back every free page of every arena.
  static void TrimAllocator();

  explicit IdleTrimmer(std::vector<Stage> stages);
  ~IdleTrimmer();
  IdleTrimmer(const IdleTrimmer&) = delete;
  IdleTrimmer& operator=(const IdleTrimmer&) = delete;

  void CallStarted();
  void CallEnded();

  // Marks one call for its scope.
  class Call {
   public:
    explicit Call(IdleTrimmer& t) : t_(t) { t_.CallStarted(); }
    ~Call() { t_.CallEnded(); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    IdleTrimmer& t_;
  };

 private:
  void Loop();

  const std::vector<Stage> stages_;
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t active_ = 0;    // calls running now
  uint64_t started_ = 0;  // calls started so far
  bool ended_ = false;    // a call ended since the current idle stretch began
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace host
