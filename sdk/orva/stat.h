// sdk/orva/stat.h
//
// Stat: the statistics one client's request half and shipping tasks share. Counters are atomic
// 64-bit integers (change them with fetch_add / store only); the four text fields are replaced
// whole under the record's lock, through their setters.
//
// Thread safety: every member may be used from any number of threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace orva {

class Stat {
 public:
  // A record with its own new lock and no previous snapshot.
  Stat();
  // A record that shares `lock` and holds `last` as its previous snapshot.
  Stat(std::shared_ptr<std::mutex> lock, std::shared_ptr<Stat> last);
  Stat(const Stat&) = delete;
  Stat& operator=(const Stat&) = delete;

  std::atomic<int64_t> CurRetried{0};       // retry count of the batch being sent now
  std::atomic<int64_t> DownSampledLogs{0};  // logs left out by down-sampling
  std::atomic<int64_t> DroppedLogs{0};      // logs the service reported as dropped
  std::atomic<int64_t> DuplicatedLogs{0};   // logs removed as duplicates
  std::atomic<int64_t> ErroredLogs{0};
  std::atomic<int64_t> FailedBatches{0};  // batches given up
  std::atomic<int64_t> FailedLogs{0};     // logs in batches given up
  std::atomic<int64_t> LastLogs{0};       // number of logs in the batch being sent
  std::atomic<int64_t> LastRetried{0};    // retry number of the latest retry (request or batch)
  std::atomic<int64_t> Retried{0};        // retries of requests and batches together
  std::atomic<int64_t> SentBatches{0};
  std::atomic<int64_t> SentLogs{0};  // logs accepted by the service

  // Text fields (library time stamps, see timeutil.h, or the last send error's text).
  std::string LastError() const;
  std::string LastRetriedAt() const;
  std::string LastSucceededAt() const;
  std::string StartedAt() const;
  void SetLastError(std::string v);
  void SetLastRetriedAt(std::string v);
  void SetLastSucceededAt(std::string v);
  void SetStartedAt(std::string v);

  // The previous snapshot slot; nothing reads it.
  const std::shared_ptr<Stat>& lastStat() const { return lastStat_; }

 private:
  std::shared_ptr<std::mutex> lock_;
  std::string lastError_;        // guarded by *lock_
  std::string lastRetriedAt_;    // guarded by *lock_
  std::string lastSucceededAt_;  // guarded by *lock_
  std::string startedAt_;        // guarded by *lock_
  std::shared_ptr<Stat> lastStat_;
};

// newStat: a new lock, an empty first record (the snapshot slot) and the client's record, which
// shares the lock and holds the first record.
std::shared_ptr<Stat> newStat();

}  // namespace orva
