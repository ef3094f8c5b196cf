/*
 * Collects logs in a buffer and ships them in batches from background threads. PutLogs, Flush and
 * ticker all go through pushQueue, which swaps in a new buffer and passes the old one by handOver
 * to a sendingTask waiting in receive; shipBatch then sends and retries it. curBatches_ rises
 * before the hand-over and falls when the batch ends, which is what Flush(true) waits for. Code
 * that needs both mutexes takes lock_ before chMu_, and Stop lets go of chMu_ before it joins the
 * threads.
 */
#include "sdk/orva/shipping/worker.h"

#include <utility>
#include <vector>

#include "sdk/internal/apierr/apierr.h"
#include "sdk/orva/logger.h"
#include "sdk/orva/shipping/lz4.h"
#include "sdk/orva/shipping/send.h"
#include "sdk/orva/timeutil.h"

namespace orva {
namespace {

using Clock = std::chrono::steady_clock;

// The key of a group's origin: each optional field as "unset" or its value.
std::string OriginKey(const LogGroup& g) {
  std::string key;
  // The length prefix keeps neighbouring fields apart: "ab","c" gives 2:ab1:c and "a","bc" gives
  // 1:a2:bc. A field set to an empty value gives 0: and so differs from an unset one, which gives
  // a dash.
  const auto add = [&](bool has, const std::string& v) {
    if (has) {
      key += std::to_string(v.size());
      key += ':';
      key += v;
    } else {
      key += '-';
    }
  };
  add(g.has_reserved(), g.reserved());
  add(g.has_filename(), g.filename());
  add(g.has_source(), g.source());
  add(g.has_project(), g.project());
  add(g.has_pool(), g.pool());
  return key;
}

// Evaluated once, for url_, so a later change to these options does not reach a running worker.
std::string IntakeUrl(const ClientOptions& o) {
  return o.Endpoint + "/PutLogsM?DropIfPoolNotExists=" + (o.DropIfPoolNotExists ? "true" : "false");
}

}  // namespace

std::unique_ptr<worker> newWorker(std::shared_ptr<ClientOptions> options,
                                  std::shared_ptr<Stat> stat) {
  return newWorker(std::move(options), std::move(stat), WorkerTuning{});
}

std::unique_ptr<worker> newWorker(std::shared_ptr<ClientOptions> options,
                                  std::shared_ptr<Stat> stat, WorkerTuning tuning) {
  // Filled in before the constructor, because tuning_ is const afterwards and shipBatch calls
  // backoff without a check.
  if (!tuning.backoff) tuning.backoff = [](int n) { return makeRandomTimer(n); };
  // The constructor is private, which rules out make_unique. Threads start only in start(), when
  // every member they use has been built.
  std::unique_ptr<worker> w(new worker(std::move(options), std::move(stat), std::move(tuning)));
  w->start();
  return w;
}

// The initialisers read options_ because the parameter has been moved from. That relies on
// options_ being declared before dedup_ and url_ in the class.
worker::worker(std::shared_ptr<ClientOptions> options, std::shared_ptr<Stat> stat,
               WorkerTuning tuning)
    : options_(std::move(options)),
      stat_(std::move(stat)),
      tuning_(std::move(tuning)),
      dedup_(options_->Deduplication
                 ? std::optional<DedupSettings>(DedupSettingsFrom(*options_->Deduplication))
                 : std::nullopt),
      url_(IntakeUrl(*options_)),
      buf_(std::make_shared<LogGroupList>()) {
  // A rate of 0 or less leaves the pointer null, and PutLogs then skips that step; the same goes
  // for downSampler_.
  if (options_->RateLimit > 0)
    rateLimiter_ = NewRateLimit(options_->RateLimit, 10, tuning_.rateClock);
  if (options_->DownSampleRate > 0) downSampler_ = NewDownSampler(options_->DownSampleRate);
}

void worker::start() {
  const int n = options_->WorkerNum;
  tasks_.reserve(n > 0 ? static_cast<size_t>(n) : 0);
  for (int i = 0; i < n; ++i) {
    // Counted here and not inside the thread, so runningTasks() is right as soon as start returns.
    // Each thread takes itself off at its end.
    running_.fetch_add(1);
    tasks_.emplace_back([this, i] { sendingTask(i); });
  }
  running_.fetch_add(1);
  tickerThread_ = std::thread([this] { ticker(); });
  stat_->SetStartedAt(nowString());
}

worker::~worker() { Stop(); }

void worker::Stop() {
  std::lock_guard<std::mutex> stopGuard(stopMu_);
  {
    // The flag changes under chMu_, so a thread that has just tested it and is about to wait
    // cannot miss the notification.
    std::lock_guard<std::mutex> g(chMu_);
    cancelled_ = true;
  }
  chCv_.notify_all();
  for (std::thread& t : tasks_) {
    // False on a second Stop, which makes repeated calls harmless.
    if (t.joinable()) t.join();
  }
  if (tickerThread_.joinable()) tickerThread_.join();
  // Taken only after the joins. The ticker may need lock_ to finish its round, so holding it while
  // joining could block for ever.
  std::lock_guard<std::mutex> g(lock_);
  stopped_ = true;
}

bool worker::cancelled() {
  std::lock_guard<std::mutex> g(chMu_);
  return cancelled_;
}

int64_t worker::bufferedLogs() {
  // Can wait for a while, as lock_ stays held during a hand-over and during Flush(true).
  std::lock_guard<std::mutex> g(lock_);
  return bufLogCount_;
}

base::Error worker::PutLogs(LogGroup group) {
  // Down-sampling and rate limiting happen before the logs reach the buffer, outside its lock.
  google::protobuf::RepeatedPtrField<Log>* logs = group.mutable_logs();
  if (downSampler_ != nullptr) {
    // Moves the kept logs to the front in their order. With logs 0 and 2 of three kept, log 2 is
    // swapped into place 1, write ends at 2 and one log is deleted.
    int write = 0;
    for (int i = 0; i < logs->size(); ++i) {
      if (!downSampler_->Ok()) continue;
      if (write != i) logs->SwapElements(write, i);
      ++write;
    }
    const int left = logs->size() - write;
    if (left > 0) {
      stat_->DownSampledLogs.fetch_add(left);
      logs->DeleteSubrange(write, left);
    }
  }
  if (rateLimiter_ != nullptr) {
    // Producers wait for the limit one after another on a mutex of its own, so buffering and Flush
    // go on meanwhile.
    std::lock_guard<std::mutex> g(rateLock_);
    for (int i = 0; i < logs->size(); ++i) {
      if (cancelled()) break;  // refused below; no need to wait out the limit
      rateLimiter_->Wait(tuning_.rateClock);
    }
  }

  // Take the logs out of the group (no copies) and size them before taking the buffer's lock.
  const int n = logs->size();
  // Once extracted, the logs belong to this function until AddAllocated passes them on, which is
  // why the refusal below deletes them.
  std::vector<Log*> owned(static_cast<size_t>(n));
  std::vector<int64_t> sizes(static_cast<size_t>(n));
  if (n > 0) logs->ExtractSubrange(0, n, owned.data());
  // The fixed addition gives even an empty log a size of 5, so bufSize_ is above 0 whenever a log
  // is buffered. pushQueue relies on that.
  for (int i = 0; i < n; ++i) {
    // The encoded log with its tag and length prefix.
    sizes[static_cast<size_t>(i)] =
        static_cast<int64_t>(owned[static_cast<size_t>(i)]->ByteSizeLong()) + 5;
  }

  std::unique_lock<std::mutex> held(lock_);
  // cancelled() covers the time in which Stop is still joining threads and has not yet set
  // stopped_.
  if (stopped_ || cancelled()) {
    held.unlock();
    for (Log* log : owned) delete log;
    return apierr::New(kClientStoppedError, "the client is stopped, logs not accepted");
  }
  const std::string origin = n > 0 ? OriginKey(group) : std::string();
  LogGroup* target = nullptr;
  for (int i = 0; i < n; ++i) {
    // Looked up for the first log and again after each hand-over; in between, the logs go to the
    // same group.
    if (target == nullptr) {
      auto it = groupIndex_.find(origin);
      if (it == groupIndex_.end()) {
        target = buf_->add_loggrouplist();
        if (group.has_reserved()) target->set_reserved(group.reserved());
        if (group.has_filename()) target->set_filename(group.filename());
        if (group.has_source()) target->set_source(group.source());
        if (group.has_project()) target->set_project(group.project());
        if (group.has_pool()) target->set_pool(group.pool());
        groupIndex_.emplace(origin, buf_->loggrouplist_size() - 1);
      } else {
        target = buf_->mutable_loggrouplist(it->second);
      }
    }
    bufSize_ += sizes[static_cast<size_t>(i)];
    ++bufLogCount_;
    target->mutable_logs()->AddAllocated(owned[static_cast<size_t>(i)]);
    // Tested after each log, so one large group is split: 10000 small logs put into an empty
    // buffer with a limit of 4096 make two batches and leave 1808 behind. A batch can exceed the
    // byte limit by part of its last log.
    if (bufLogCount_ >= tuning_.maxBufferLogs || bufSize_ >= tuning_.maxBufferBytes) {
      pushQueue(false, held);
      target = nullptr;  // the buffer is a new one
    }
  }
  return {};
}

void worker::Flush(bool needAck) {
  std::unique_lock<std::mutex> held(lock_);
  if (stopped_) return;
  pushQueue(needAck, held);
}

void worker::pushQueue(bool needAck, std::unique_lock<std::mutex>& held) {
  (void)held;  // documents that lock_ is held
  if (bufSize_ > 0) {
    // Runs on the whole buffer just before it leaves, so duplicates are looked for within one
    // batch and not across batches.
    if (dedup_) {
      const int n = Deduplicate(*dedup_, buf_.get());
      stat_->DuplicatedLogs.fetch_add(n);
    }
    // Raised before the hand-over, since a sending task may finish the batch before handOver even
    // returns.
    curBatches_.fetch_add(1);
    lastPushQueueAt_ = Clock::now();
    if (!handOver(std::move(buf_))) {
      curBatches_.fetch_sub(1);  // stopped before a sending task took it: dropped
    }
    // The old buffer now belongs to the sending side, so a new one is made, and the indexes into
    // the old one are cleared with it.
    buf_ = std::make_shared<LogGroupList>();
    groupIndex_.clear();
    bufSize_ = 0;
    bufLogCount_ = 0;
  }
  // Waits even when the buffer was empty. lock_ stays held, so no other batch can be handed over
  // and the count can only fall.
  if (needAck) {
    while (curBatches_.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool worker::handOver(std::shared_ptr<LogGroupList> batch) {
  std::unique_lock<std::mutex> g(chMu_);
  // The slot holds one batch; an earlier offer has to be gone before this one is put in.
  chCv_.wait(g, [&] { return cancelled_ || chSlot_ == nullptr; });
  if (cancelled_) return false;
  chSlot_ = std::move(batch);
  const uint64_t offered = ++offeredSeq_;
  chCv_.notify_all();
  chCv_.wait(g, [&] { return cancelled_ || takenSeq_ >= offered; });
  // Decided by the sequence number and not by cancelled_. If a task took the batch just before the
  // cancellation, the answer must be true, because that task lowers curBatches_ itself and
  // pushQueue would lower it a second time.
  if (takenSeq_ < offered) {  // cancelled before a sending task took it
    chSlot_.reset();
    chCv_.notify_all();
    return false;
  }
  return true;
}

std::shared_ptr<LogGroupList> worker::receive() {
  std::unique_lock<std::mutex> g(chMu_);
  chCv_.wait(g, [&] { return cancelled_ || chSlot_ != nullptr; });
  // Cancellation wins over an offered batch, which stays in the slot for handOver to clear.
  if (cancelled_) return nullptr;
  std::shared_ptr<LogGroupList> batch = std::move(chSlot_);
  chSlot_.reset();
  // Tells the waiting handOver that its own offer was taken.
  takenSeq_ = offeredSeq_;
  chCv_.notify_all();
  return batch;
}

bool worker::sleepOrCancel(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> g(chMu_);
  // The result is that of the predicate, so notifications meant for the hand-over do not end the
  // wait early.
  return chCv_.wait_for(g, d, [&] { return cancelled_; });
}

void worker::ticker() {
  int64_t previousCount;
  {
    std::lock_guard<std::mutex> g(lock_);
    previousCount = bufLogCount_;
  }
  Clock::time_point next = Clock::now() + tuning_.tick;
  for (;;) {
    {
      // chMu_ is released at the end of this block, before lock_ is taken, which keeps the lock
      // order.
      std::unique_lock<std::mutex> g(chMu_);
      if (chCv_.wait_until(g, next, [&] { return cancelled_; })) break;
    }
    // A steady tick: late ticks are not made up.
    const Clock::time_point now = Clock::now();
    while (next <= now) next += tuning_.tick;

    std::unique_lock<std::mutex> held(lock_);
    const bool quiet = !lastPushQueueAt_ || now - *lastPushQueueAt_ > tuning_.quiet;
    // An unchanged count stands for a quiet buffer: 5 logs at one tick and 5 at the next are
    // handed over, while 5 and then 7 wait for another tick.
    if (quiet && bufLogCount_ > 0 && bufLogCount_ == previousCount) pushQueue(false, held);
    // Read again after pushQueue, which may have set it to 0.
    previousCount = bufLogCount_;
  }
  running_.fetch_sub(1);
}

void worker::sendingTask(int number) {
  for (;;) {
    std::shared_ptr<LogGroupList> batch = receive();
    if (batch == nullptr) {
      options_->Logger->Infof("orva.worker[%d]: cancel received", number);
      break;
    }
    const bool goOn = shipBatch(number, batch);
    if (!goOn) break;
  }
  running_.fetch_sub(1);
}

bool worker::shipBatch(int number, const std::shared_ptr<LogGroupList>& batch) {
  Logger& log = *options_->Logger;
  const int64_t count = CountLogs(*batch);
  const auto fail = [&] {
    stat_->FailedBatches.fetch_add(1);
    stat_->FailedLogs.fetch_add(count);
  };
  // Every return of shipBatch goes through here once; a path without it would leave Flush(true)
  // waiting for ever.
  const auto finish = [&](bool goOn) {
    curBatches_.fetch_sub(1);
    return goOn;
  };

  // Encodes (and compresses) a batch into a body; false after logging and counting a failure.
  const auto makeBody = [&](const LogGroupList& list, std::string* body) {
    body->clear();
    if (!list.SerializeToString(body)) {
      fail();
      log.Errorf("orva.worker[%d]: proto.Marshal error: %s", number,
                 "the batch cannot be encoded (larger than 2 GiB?)");
      return false;
    }
    if (options_->CompressMethod == "lz4") {
      base::Result<std::string> compressed = compressLz4(*body);
      if (!compressed.ok()) {
        fail();
        log.Errorf("orva.worker[%d]: compressLz4 error: %s", number,
                   compressed.error().ToString().c_str());
        return false;
      }
      *body = std::move(compressed).value();
    }
    return true;
  };

  std::string body;
  // A batch that cannot be encoded is counted as failed and given up, but the task goes on to the
  // next one.
  if (!makeBody(*batch, &body)) return finish(true);

  // retried counts retries, not attempts: with MaxRetries 3 it runs from 0 to 3, which makes four
  // sends.
  for (int retried = 0;; ++retried) {
    stat_->CurRetried.store(retried);
    stat_->LastLogs.store(count);
    log.Debugf("orva.worker[%d]: sending %lld logs", number, static_cast<long long>(count));
    SendResult r = send(*options_, url_, body);

    // Both tests are needed: a 200 whose body could not be read carries an error and is retried.
    if (r.error.ok() && r.status == 200) {
      stat_->SetLastSucceededAt(nowString());
      stat_->SentBatches.fetch_add(1);
      const int64_t dropped = r.response ? r.response->DroppedLogs : 0;
      // With 10 logs sent and 3 reported as dropped, SentLogs grows by 7 and DroppedLogs by 3.
      stat_->SentLogs.fetch_add(count - dropped);
      stat_->DroppedLogs.fetch_add(dropped);
      if (dropped >= 1) {
        log.Debugf("orva.worker[%d]: %lld logs dropped because of log pool being not exists",
                   number, static_cast<long long>(dropped));
      }
      return finish(true);
    }

    base::Error err;
    // The most telling source comes first: the error of send, then the intake's own code, then the
    // bare status, such as "503" for an answer with an empty body.
    if (!r.error.ok()) {
      err = r.error;
    } else if (r.response && !r.response->ErrorCode.empty()) {
      err = apierr::New(r.response->ErrorCode, r.response->ErrorMessage);
    } else {
      err = apierr::New(apierr::kHttpError, std::to_string(r.status));
    }
    const std::string text = apierr::Text(err);
    log.Warnf("orva.worker[%d]: send error, err=%s", number, text.c_str());
    stat_->SetLastError(text);

    if (retried >= options_->MaxRetries) {
      fail();
      log.Warnf(
          "orva.worker[%d]: max retries reached,tryed times[%d], stop retry, %lld logs failed",
          number, retried, static_cast<long long>(count));
      return finish(true);
    }

    // Called after each failed attempt that will be retried, with the original batch each time. A
    // null or empty result keeps the current body; any other replaces it for the retries that
    // follow.
    if (options_->OnError) {
      std::shared_ptr<LogGroupList> retry = options_->OnError(err, batch);
      if (retry != nullptr && retry->loggrouplist_size() > 0) {
        if (!makeBody(*retry, &body)) return finish(true);
      }
    }

    log.Infof("orva.worker[%d]: sleep then retry", number);
    if (sleepOrCancel(tuning_.backoff(retried))) {
      log.Infof("orva.worker[%d]: cancel received, stop retry", number);
      // The batch is dropped, yet finish still lowers curBatches_, and false ends the sending
      // task.
      return finish(false);
    }
    stat_->Retried.fetch_add(1);
    stat_->LastRetried.store(retried + 1);
    stat_->SetLastRetriedAt(nowString());
  }
}

}  // namespace orva
