// host/server/metrics.h
//
// Metrics: the plug-in process's counters, and their Prometheus text exposition (what the host's
// CollectMetrics call returns): process metrics read from /proc (CPU seconds, resident and virtual
// memory, open and maximum file descriptors, start time), calls by endpoint and outcome, and a
// histogram of call durations by endpoint. Families come out sorted by name.
//
// Thread safety: every method may be called from any number of threads.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace host {

class Metrics {
 public:
  Metrics();

  // Counts one finished call: endpoint "queryData", "checkHealth", "callResource", ...;
  // status "ok", "error" or "cancelled"; duration in seconds.
  void RecordRequest(std::string_view endpoint, std::string_view status, double seconds);
  // The number of live data-source instances, reported as a gauge.
  void SetActiveInstances(int64_t n);

  // Prometheus text exposition format (version 0.0.4).
  std::string Prometheus() const;

  // Upper bounds of the duration histogram's buckets, in seconds.
  static const std::vector<double>& Buckets();

 private:
  struct Histogram {
    std::vector<uint64_t> counts;  // one per bucket, not cumulative
    uint64_t count = 0;
    double sum = 0;
  };
  mutable std::mutex mu_;
  double start_time_seconds_;
  std::map<std::tuple<std::string, std::string>, uint64_t> requests_;  // guarded by mu_
  std::map<std::string, Histogram> durations_;                         // guarded by mu_
  int64_t active_instances_ = 0;                                       // guarded by mu_
};

}  // namespace host
