/*
 * Spans enter a bounded queue under one mutex, and a single worker thread moves them out in
 * batches and passes them to the exporter. The mutex is released around each export and each
 * report, so adding a span never waits for either. Shutdown sets the stop flag and a deadline, and
 * the worker then drains the queue until that deadline. Spans that are refused, left over or in a
 * failed batch all go into one dropped count.
 */
#include "host/tracing/batch.h"

#include <pthread.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace host::tracing {

BatchSpanProcessor::BatchSpanProcessor(std::unique_ptr<SpanExporter> exporter, BatchOptions options)
    : exporter_(std::move(exporter)), options_(std::move(options)) {
  worker_ = std::thread([this] { Run(); });
  // Named from here, so that it has its name once the processor exists.
  if (!options_.thread_name.empty()) {
    // Linux refuses a thread name longer than 15 characters plus the terminator, so a longer one
    // is cut.
    pthread_setname_np(worker_.native_handle(), options_.thread_name.substr(0, 15).c_str());
  }
}

BatchSpanProcessor::~BatchSpanProcessor() { Shutdown(std::chrono::milliseconds(0)); }

void BatchSpanProcessor::OnEnd(SpanData&& span) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_ || queue_.size() >= options_.max_queue) {
    ++dropped_;
    return;
  }
  queue_.push_back(std::move(span));
  // Equality wakes the worker once as the queue reaches a full batch. A notification sent during
  // an export is not lost, since the worker checks the size before it waits again.
  if (queue_.size() == options_.max_batch) wake_.notify_one();
}

void BatchSpanProcessor::Shutdown(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mu_);
  if (shut_down_) return;
  shut_down_ = true;
  stopping_ = true;
  stop_deadline_ = Clock::now() + bound;
  exporter_->Limit(stop_deadline_);
  wake_.notify_all();
  const bool done = worker_done_.wait_until(lock, stop_deadline_, [this] { return stopped_; });
  // The worker needs the mutex to finish, so joining with it held would deadlock.
  lock.unlock();
  // An export still running (a collector that does not answer) would hold the thread until its
  // own deadline: cut it short.
  if (!done) exporter_->Cancel();
  worker_.join();
}

uint64_t BatchSpanProcessor::dropped() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dropped_;
}

uint64_t BatchSpanProcessor::exported() const {
  std::lock_guard<std::mutex> lock(mu_);
  return exported_;
}

void BatchSpanProcessor::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  Clock::time_point next = Clock::now() + options_.schedule_delay;
  while (!stopping_) {
    wake_.wait_until(lock, next,
                     [this] { return stopping_ || queue_.size() >= options_.max_batch; });
    if (stopping_) break;
    if (queue_.size() >= options_.max_batch || Clock::now() >= next) {
      if (!queue_.empty()) ExportBatch(lock, Clock::now() + options_.export_timeout);
      // Counted from the end of the export, so a slow one does not cause a burst of catch-up
      // exports.
      next = Clock::now() + options_.schedule_delay;
    }
    MaybeReport(lock, {}, /*force=*/false);
  }
  while (!queue_.empty() && Clock::now() < stop_deadline_) ExportBatch(lock, stop_deadline_);
  // With 600 spans queued and a first export of 512 cancelled at the deadline, those 512 are
  // already counted and the remaining 88 are added here.
  dropped_ += queue_.size();
  queue_.clear();
  MaybeReport(lock, {}, /*force=*/true);
  stopped_ = true;
  worker_done_.notify_all();
}

void BatchSpanProcessor::ExportBatch(std::unique_lock<std::mutex>& lock,
                                     Clock::time_point deadline) {
  const size_t n = std::min(queue_.size(), options_.max_batch);
  std::vector<SpanData> batch(std::make_move_iterator(queue_.begin()),
                              std::make_move_iterator(queue_.begin() + static_cast<long>(n)));
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(n));
  lock.unlock();
  base::Error err = exporter_->Export(batch, deadline);
  batch.clear();
  lock.lock();
  if (err.ok()) {
    exported_ += n;
  } else {
    dropped_ += n;
    MaybeReport(lock, err, /*force=*/false);
  }
}

void BatchSpanProcessor::MaybeReport(std::unique_lock<std::mutex>& lock, const base::Error& error,
                                     bool force) {
  if (!error.ok()) pending_error_ = error;
  if (!options_.report || (pending_error_.ok() && dropped_ == reported_dropped_)) return;
  const Clock::time_point now = Clock::now();
  // Returning here keeps the pending error, and a newer one replaces it, for a later report.
  if (!force && reported_once_ && now - last_report_ < options_.report_interval) return;
  base::Error report = std::move(pending_error_);
  pending_error_ = {};
  const uint64_t dropped = dropped_;
  reported_dropped_ = dropped_;
  last_report_ = now;
  reported_once_ = true;
  // The reporter writes a log line, which may wait on the pipe: never with the queue locked.
  lock.unlock();
  options_.report(report, dropped);
  lock.lock();
}

}  // namespace host::tracing
