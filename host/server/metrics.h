// host/server/metrics.h
//
// Metrics: the plug-in process's counters, and their Prometheus text exposition (what the host's
// CollectMetrics call returns): process metrics read from /proc (CPU seconds, resident and virtual
// memory, open and maximum file descriptors, start time), calls by endpoint and outcome, a
// histogram of call durations by endpoint, and the requests the calls send to their data source
// (the outgoing-request metrics of the host's plug-ins):
//
//   plugins_datasource_request_total              counter    } datasource_type, code, method,
//   plugins_datasource_request_duration_seconds   histogram  } secure_socks_ds_proxy_enabled,
//                                                              endpoint
//   plugins_datasource_response_size_bytes        histogram  } datasource_type,
//   plugins_datasource_response_size              gauge      } secure_socks_ds_proxy_enabled,
//   plugins_datasource_request_in_flight          gauge      } endpoint
//
// "code" is the HTTP status (a request that got no answer counts only in flight), "method" the
// upper-case method, secure_socks_ds_proxy_enabled always "false", "endpoint" the call's
// ("queryData", "checkHealth", "callResource"). Families come out sorted by name; label names
// in each sample too.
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

  // A request to a data source of type `datasource_type` (the plug-in id; the label keeps what
  // DataSourceTypeLabel keeps) is being sent for a call of `endpoint`...
  void DataSourceRequestStarted(std::string_view datasource_type, std::string_view endpoint);
  // ...and has ended: `status` is the HTTP status, or -1 when no answer came; `seconds` the
  // exchange's duration; `response_bytes` the size of the answer's body.
  void DataSourceRequestEnded(std::string_view datasource_type, std::string_view endpoint,
                              std::string_view method, int status, double seconds,
                              size_t response_bytes);

  // Prometheus text exposition format (version 0.0.4).
  std::string Prometheus() const;

  // Upper bounds of the duration histogram's buckets, in seconds.
  static const std::vector<double>& Buckets();
  // The same for the outgoing requests' durations (seconds) and answer sizes (bytes).
  static const std::vector<double>& DataSourceDurationBuckets();
  static const std::vector<double>& DataSourceSizeBuckets();

 private:
  struct Histogram {
    std::vector<uint64_t> counts;  // one per bucket, not cumulative
    uint64_t count = 0;
    double sum = 0;
    void Observe(const std::vector<double>& bounds, double v);
  };
  // Outgoing requests by data-source type and endpoint.
  struct DataSourceTarget {
    Histogram sizes;
    double last_size = 0;
    int64_t in_flight = 0;
  };
  mutable std::mutex mu_;
  double start_time_seconds_;
  std::map<std::tuple<std::string, std::string>, uint64_t> requests_;  // guarded by mu_
  std::map<std::string, Histogram> durations_;                         // guarded by mu_
  int64_t active_instances_ = 0;                                       // guarded by mu_
  // (datasource_type, code, endpoint, method) -> durations; its count is the request counter.
  std::map<std::tuple<std::string, std::string, std::string, std::string>, Histogram>
      ds_requests_;                                                              // guarded by mu_
  std::map<std::tuple<std::string, std::string>, DataSourceTarget> ds_targets_;  // guarded by mu_
};

// The data-source type as a metric label: only ASCII letters, "_" and digits (not first) are
// kept, and spaces become "_" ("zavorva-dsapp-datasource" -> "zavorvadsappdatasource").
std::string DataSourceTypeLabel(std::string_view type);

}  // namespace host
