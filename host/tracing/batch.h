// host/tracing/batch.h
//
// BatchSpanProcessor: takes recorded spans as they end and sends them to the collector in
// batches, on one thread of its own, so that no call ever waits for the collector:
//
//  - a queue of at most 2048 spans; a span that finds it full is dropped and counted, at once;
//  - a batch (at most 512 spans) goes out when the queue holds a full batch, or 5 s after the
//    previous export (or the start) otherwise; one export at a time, a failed batch is dropped
//    and counted;
//  - Shutdown(bound) sends what is queued and stops the thread within `bound`: no retry starts
//    after it, and an export still running then is cancelled.
//
// Problems (failed exports, dropped spans) go to the reporter, at most once every 10 s (each
// report says how many spans were dropped so far; what happened in between is counted there).
//
// Thread safety: OnEnd may be called from any number of threads; Shutdown from one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "host/tracing/span.h"

namespace host::tracing {

using Clock = std::chrono::steady_clock;

// Sends batches of spans somewhere.
class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  // Sends one batch, giving up at `deadline`. Called from one thread at a time.
  virtual base::Error Export(const std::vector<SpanData>& batch, Clock::time_point deadline) = 0;
  // From now on no export goes on past `deadline`: a retry that would start later is not made
  // (a call already running keeps its own deadline). Any thread.
  virtual void Limit(Clock::time_point deadline) = 0;
  // Makes a running Export, and every later one, return as soon as it can. Any thread.
  virtual void Cancel() = 0;
};

struct BatchOptions {
  size_t max_queue = 2048;
  size_t max_batch = 512;
  std::chrono::milliseconds schedule_delay{5000};
  std::chrono::milliseconds export_timeout{10000};
  std::chrono::milliseconds report_interval{10000};
  // Told of a failed export or of spans dropped; `dropped` counts every span dropped so far.
  std::function<void(const base::Error& error, uint64_t dropped)> report;
  // The worker thread's name, as tools show it.
  std::string thread_name = "otlp-export";
};

class BatchSpanProcessor final : public SpanSink {
 public:
  BatchSpanProcessor(std::unique_ptr<SpanExporter> exporter, BatchOptions options);
  ~BatchSpanProcessor() override;  // Shutdown(0) unless done
  BatchSpanProcessor(const BatchSpanProcessor&) = delete;
  BatchSpanProcessor& operator=(const BatchSpanProcessor&) = delete;

  void OnEnd(SpanData&& span) override;
  // Exports what is queued within `bound`, then stops. Spans ending later are dropped.
  void Shutdown(std::chrono::milliseconds bound);

  uint64_t dropped() const;
  uint64_t exported() const;

 private:
  void Run();
  // Sends the next batch from the queue (lock held on entry and on return).
  void ExportBatch(std::unique_lock<std::mutex>& lock, Clock::time_point deadline);
  // Hands the pending problem to the reporter unless one was reported less than
  // report_interval ago (`force`: regardless); unlocks around the report. REQUIRES: `lock` held.
  void MaybeReport(std::unique_lock<std::mutex>& lock, const base::Error& error, bool force);

  const std::unique_ptr<SpanExporter> exporter_;
  const BatchOptions options_;

  mutable std::mutex mu_;
  std::condition_variable wake_;         // the worker: a full batch, or stop
  std::condition_variable worker_done_;  // Shutdown: the worker has finished
  std::deque<SpanData> queue_;           // guarded by mu_
  bool stopping_ = false;                // guarded by mu_
  bool stopped_ = false;                 // guarded by mu_: the worker has returned
  bool shut_down_ = false;               // guarded by mu_: Shutdown was called
  Clock::time_point stop_deadline_;      // guarded by mu_
  uint64_t dropped_ = 0;                 // guarded by mu_
  uint64_t exported_ = 0;                // guarded by mu_
  uint64_t reported_dropped_ = 0;        // guarded by mu_
  Clock::time_point last_report_;        // guarded by mu_
  bool reported_once_ = false;           // guarded by mu_
  base::Error pending_error_;            // guarded by mu_: not yet reported
  std::thread worker_;
};

}  // namespace host::tracing
