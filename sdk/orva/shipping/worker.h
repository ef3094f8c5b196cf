// sdk/orva/shipping/worker.h
//
// worker: the shipping half of a Client. Logs collect in a buffer (one LogGroupList); the buffer
// is handed over as one batch to one of WorkerNum sending tasks, which encodes it as protobuf,
// compresses it with LZ4 when CompressMethod is "lz4", posts it to
//   <Endpoint>/PutLogsM?DropIfPoolNotExists=<true|false>
// and retries it with a randomised back-off (makeRandomTimer) until it is accepted (status 200),
// MaxRetries retries are spent, or the worker is stopped. A periodic task (every 200 ms) hands
// over a buffer that has been quiet for a tick when the last hand-over is more than 2 s old.
//
// Adding logs: PutLogs(group) takes the group's logs, drops those the down-sampler turns away
// (counted in DownSampledLogs), waits on the rate limiter for each log kept, and appends them to
// the buffer's group of the same origin (reserved, filename, source, project and pool, set or
// unset). The buffer is handed over as soon as it holds kMaxBufferLogs logs or kMaxBufferBytes
// bytes of encoded logs (the unit of bufSize). A hand-over waits while every sending task is
// busy, which slows producers down to the pace of the intake.
//
// Flush(needAck) hands the buffer over now; with needAck it then waits until every batch handed
// over so far has finished (sent, given up or abandoned).
//
// Stop() cancels every task and joins them: the periodic task and the sending tasks waiting for a
// batch or in a back-off end at once, a task in the middle of an exchange ends when the exchange
// does (the HTTP client's 10 s limit). Batches in back-off, a hand-over in progress and logs
// still in the buffer are dropped without being counted: Flush(true) first to ship everything.
// After Stop, PutLogs fails with "ClientStopped" and Flush does nothing. No thread of the worker
// is left after Stop, which the destructor calls.
//
// Shipping failures never reach the producer: they show in the statistics (Stat), the log lines
// ("orva.worker[N]: ...") and the OnError callback of the options.
//
// Thread safety: PutLogs, Flush and the accessors may be called from any number of threads.
// Stop may be called from any thread but the worker's own (e.g. not from OnError), any number of
// times; a PutLogs waiting on the rate limiter gives up at Stop. The worker must not be destroyed
// while another thread is still inside one of its calls.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "sdk/orva/options.h"
#include "sdk/orva/shipping/dedup.h"
#include "sdk/orva/shipping/log.h"
#include "sdk/orva/shipping/rate_limit.h"
#include "sdk/orva/stat.h"

namespace orva {

// Buffer sizes at which PutLogs hands the buffer over.
inline constexpr int64_t kMaxBufferLogs = 4096;
inline constexpr int64_t kMaxBufferBytes = int64_t{2} << 20;  // encoded size of the logs

inline constexpr std::string_view kClientStoppedError = "ClientStopped";

// Timings and sizes of a worker; the defaults are the shipping ones. Tests shorten them.
struct WorkerTuning {
  // The wait before retry n (n = 0 before the first retry); default makeRandomTimer.
  std::function<std::chrono::milliseconds(int retried)> backoff;
  std::chrono::milliseconds tick{200};
  std::chrono::milliseconds quiet{2000};  // least age of the last hand-over for a periodic one
  int64_t maxBufferLogs = kMaxBufferLogs;
  int64_t maxBufferBytes = kMaxBufferBytes;
  RateClock rateClock = RateClock::System();
};

class worker {
 public:
  worker(const worker&) = delete;
  worker& operator=(const worker&) = delete;
  ~worker();  // Stop()

  // Adds the logs of `group` to the buffer (see above). Fails only after Stop.
  base::Error PutLogs(LogGroup group);
  // Hands the buffer over; with needAck waits for every batch in flight.
  void Flush(bool needAck);
  // Cancels every task and joins them. Idempotent.
  void Stop();

  // Batches handed over and not yet finished.
  int32_t curBatches() const { return curBatches_.load(); }
  // Logs in the buffer.
  int64_t bufferedLogs();
  const RateLimit* rateLimiter() const { return rateLimiter_.get(); }
  const DownSampler* downSampler() const { return downSampler_.get(); }
  // Number of threads the worker runs now (sending tasks and the periodic task).
  int runningTasks() const { return running_.load(); }

 private:
  friend std::unique_ptr<worker> newWorker(std::shared_ptr<ClientOptions> options,
                                           std::shared_ptr<Stat> stat, WorkerTuning tuning);
  worker(std::shared_ptr<ClientOptions> options, std::shared_ptr<Stat> stat, WorkerTuning tuning);
  void start();

  // REQUIRES: lock_ held.
  void pushQueue(bool needAck, std::unique_lock<std::mutex>& held);
  void ticker();
  void sendingTask(int number);
  // Runs the attempts of one batch; false when the task must end (cancelled during back-off).
  bool shipBatch(int number, const std::shared_ptr<LogGroupList>& batch);

  // Hand-over channel (unbuffered): true when a sending task took the batch, false when the
  // worker was cancelled first.
  bool handOver(std::shared_ptr<LogGroupList> batch);
  // A sending task's receive: the batch, or null once cancelled.
  std::shared_ptr<LogGroupList> receive();
  // Waits `d` or until cancelled; true when cancelled.
  bool sleepOrCancel(std::chrono::milliseconds d);
  bool cancelled();

  const std::shared_ptr<ClientOptions> options_;
  const std::shared_ptr<Stat> stat_;
  const WorkerTuning tuning_;
  const std::optional<DedupSettings> dedup_;
  const std::string url_;

  std::mutex lock_;  // guards buf_ .. lastPushQueueAt_
  std::shared_ptr<LogGroupList> buf_;
  std::unordered_map<std::string, int> groupIndex_;  // origin -> index in buf_
  int64_t bufSize_ = 0;
  int64_t bufLogCount_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastPushQueueAt_;  // none: never
  bool stopped_ = false;

  std::mutex rateLock_;  // serialises rateLimiter_->Wait()
  std::unique_ptr<RateLimit> rateLimiter_;
  std::unique_ptr<DownSampler> downSampler_;

  std::atomic<int32_t> curBatches_{0};
  std::atomic<int> running_{0};

  // The channel and the cancellation share one mutex and condition variable.
  std::mutex chMu_;
  std::condition_variable chCv_;
  std::shared_ptr<LogGroupList> chSlot_;  // offered batch, not yet taken
  uint64_t offeredSeq_ = 0;               // batches offered so far
  uint64_t takenSeq_ = 0;                 // the last offered batch a sending task took
  bool cancelled_ = false;

  std::mutex stopMu_;  // serialises Stop()
  std::vector<std::thread> tasks_;
  std::thread tickerThread_;
};

// Starts WorkerNum sending tasks and the periodic task and sets StartedAt of `stat`.
// REQUIRES: options->init() has run; options and stat are not null.
std::unique_ptr<worker> newWorker(std::shared_ptr<ClientOptions> options,
                                  std::shared_ptr<Stat> stat);
std::unique_ptr<worker> newWorker(std::shared_ptr<ClientOptions> options,
                                  std::shared_ptr<Stat> stat, WorkerTuning tuning);

}  // namespace orva
