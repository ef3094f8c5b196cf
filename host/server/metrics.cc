/*
 * Collects request counts, durations and sizes in maps and renders them, with figures about the
 * process itself, as Prometheus text. The recording methods update the maps under one mutex, and
 * Prometheus() holds the same mutex while it prints, so a scrape sees each recorded event whole.
 * Outgoing requests come in pairs: a start raises the in-flight number of a type and endpoint, and
 * the matching end lowers it and, if an answer came, records it. Histograms store separate bucket
 * counts, which are added up only when printed.
 */
#include "host/server/metrics.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace host {
namespace {

// std::to_chars ignores the locale and gives the shortest text that reads back as the same double,
// so the bound 0.005 prints as "0.005". The shortest form of any double fits easily in 64 bytes.
std::string Num(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// Label values escape backslash, double quote and newline.
std::string LabelValue(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

struct ProcessStats {
  double cpu_seconds = 0;
  double virtual_bytes = 0;
  double resident_bytes = 0;
  double open_fds = 0;
  double max_fds = 0;
  double heap_bytes = 0;
};

// Gathers what it can: a source that fails to open or parse as expected leaves its fields at zero,
// and the metrics are still printed.
ProcessStats ReadProcessStats() {
  ProcessStats st;
  long ticks = sysconf(_SC_CLK_TCK);
  long page = sysconf(_SC_PAGESIZE);
  std::ifstream stat("/proc/self/stat");
  std::string line;
  if (std::getline(stat, line)) {
    // Fields after the command name (which is in parentheses and may hold spaces).
    size_t close = line.rfind(')');
    if (close != std::string::npos) {
      // Searching for the last ')' matters because the command name may itself contain one. Adding
      // 2 skips the parenthesis and the space after it.
      std::istringstream in(line.substr(close + 2));
      std::vector<std::string> f;
      std::string tok;
      while (in >> tok) f.push_back(tok);
      // f[0] is field 3 (state); utime = field 14, stime = 15, vsize = 23, rss = 24.
      if (f.size() > 21 && ticks > 0) {
        // An index here is the field number minus 3, so f[11] is utime. The times are in clock
        // ticks: 250 user and 50 system ticks at 100 per second give 3 seconds. The resident size
        // is in pages, hence the factor, while the virtual size is already in bytes.
        st.cpu_seconds = (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(ticks);
        st.virtual_bytes = std::stod(f[20]);
        st.resident_bytes = std::stod(f[21]) * static_cast<double>(page);
      }
    }
  }
  if (DIR* d = opendir("/proc/self/fd")) {
    int n = 0;
    while (struct dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    st.open_fds = n - 1;  // the directory stream's own descriptor
  }
  struct rlimit rl {};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) st.max_fds = static_cast<double>(rl.rlim_cur);
  // The allocator's own count of the bytes in live blocks, over all its arenas and its mapped
  // blocks: unlike the resident size, free memory the allocator keeps does not count.
  const struct mallinfo2 mi = ::mallinfo2();
  st.heap_bytes = static_cast<double>(mi.uordblks + mi.hblkhd);
  return st;
}

// One histogram's sample lines: `labels` is the label list without braces (may be empty).
void HistogramLines(std::string& out, std::string_view name, const std::string& labels,
                    const std::vector<double>& bounds, const std::vector<uint64_t>& counts,
                    uint64_t count, double sum) {
  const std::string sep = labels.empty() ? "" : ",";
  uint64_t cumulative = 0;
  for (size_t i = 0; i < bounds.size(); ++i) {
    // Prometheus buckets are cumulative, so stored counts 2, 0, 1 print as 2, 2, 3. A `counts`
    // vector that is still empty is read as zeros.
    cumulative += i < counts.size() ? counts[i] : 0;
    out += std::string(name) + "_bucket{" + labels + sep + "le=\"" + Num(bounds[i]) + "\"} " +
           std::to_string(cumulative) + "\n";
  }
  // The +Inf bucket uses the total, which includes values above the last bound that no stored
  // bucket holds. It must equal the _count line.
  out += std::string(name) + "_bucket{" + labels + sep + "le=\"+Inf\"} " + std::to_string(count) +
         "\n";
  out += std::string(name) + "_sum{" + labels + "} " + Num(sum) + "\n";
  out += std::string(name) + "_count{" + labels + "} " + std::to_string(count) + "\n";
}

// Must come once per family, before its samples. `help` is written unescaped, so it must not
// contain a newline or a backslash.
void Family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

}  // namespace

// The start time reported later is the moment this object is built, so it should be constructed
// early in the process.
Metrics::Metrics()
    : start_time_seconds_(
          std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
              .count()) {}

const std::vector<double>& Metrics::Buckets() {
  // Allocated once and not freed, so the reference stays valid even while other static objects are
  // being destroyed at exit. Bounds must stay in ascending order, because Observe stops at the
  // first one that fits.
  static const std::vector<double>* buckets =
      new std::vector<double>{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};
  return *buckets;
}

const std::vector<double>& Metrics::DataSourceDurationBuckets() {
  static const std::vector<double>* buckets =
      new std::vector<double>{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 25, 50, 100};
  return *buckets;
}

const std::vector<double>& Metrics::DataSourceSizeBuckets() {
  static const std::vector<double>* buckets = [] {
    auto* b = new std::vector<double>();
    // Doubling from 128 (2^7) up to and including 8 GiB (2^33) gives 27 bounds. Powers of two are
    // exact in a double, so the final comparison is not upset by rounding.
    for (double v = 128; v <= 8.0 * 1024 * 1024 * 1024; v *= 2) b->push_back(v);  // to 8 GiB
    return b;
  }();
  return *buckets;
}

// Adds the value to the first bucket whose upper bound is not below it: with Buckets(), 0.03 goes
// to the 0.05 bucket, and exactly 0.05 does too. A value of 75 exceeds the last bound, 60, and
// raises only `count` and `sum`. The bucket vector is sized on first use, so a histogram must be
// given the same bounds on every call.
void Metrics::Histogram::Observe(const std::vector<double>& bounds, double v) {
  if (counts.empty()) counts.assign(bounds.size(), 0);
  for (size_t i = 0; i < bounds.size(); ++i) {
    if (v <= bounds[i]) {
      ++counts[i];
      break;
    }
  }
  ++count;
  sum += v;
}

void Metrics::RecordRequest(std::string_view endpoint, std::string_view status, double seconds) {
  std::lock_guard<std::mutex> lock(mu_);
  ++requests_[{std::string(endpoint), std::string(status)}];
  // Durations are keyed by endpoint alone, so successful and failed calls share one histogram,
  // while the counter above keeps them apart by status.
  durations_[std::string(endpoint)].Observe(Buckets(), seconds);
}

void Metrics::DataSourceRequestStarted(std::string_view datasource_type,
                                       std::string_view endpoint) {
  std::string type = DataSourceTypeLabel(datasource_type);
  std::lock_guard<std::mutex> lock(mu_);
  // The map creates a missing entry with zeros, so the first request of a type and endpoint needs
  // no set-up. The entry is kept afterwards, and its gauge goes back to 0 instead of vanishing.
  ++ds_targets_[{std::move(type), std::string(endpoint)}].in_flight;
}

void Metrics::DataSourceRequestEnded(std::string_view datasource_type, std::string_view endpoint,
                                     std::string_view method, int status, double seconds,
                                     size_t response_bytes) {
  std::string type = DataSourceTypeLabel(datasource_type);
  std::lock_guard<std::mutex> lock(mu_);
  // The type and endpoint must be the ones given to DataSourceRequestStarted, or the decrement
  // lands on another entry and leaves the first one raised. `type` is copied into this key because
  // it is needed again below. The reference stays good, since inserting into a std::map does not
  // move its elements.
  DataSourceTarget& target = ds_targets_[{type, std::string(endpoint)}];
  --target.in_flight;
  if (status < 0) return;  // no answer: neither counted nor timed, as the host's plug-ins do
  ds_requests_[{std::move(type), std::to_string(status), std::string(endpoint),
                std::string(method)}]
      .Observe(DataSourceDurationBuckets(), seconds);
  const double size = static_cast<double>(response_bytes);
  target.sizes.Observe(DataSourceSizeBuckets(), size);
  target.last_size = size;
}

void Metrics::SetActiveInstances(int64_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  active_instances_ = n;
}

std::string Metrics::Prometheus() const {
  // Read before taking the lock, so that the /proc reads do not hold up threads that are
  // recording.
  ProcessStats ps = ReadProcessStats();
  std::string out;
  std::lock_guard<std::mutex> lock(mu_);

  // Families in name order.
  Family(out, "grafana_plugin_request_duration_seconds", "histogram",
         "Duration of the plug-in's calls by endpoint.");
  const auto& bounds = Buckets();
  for (const auto& [endpoint, h] : durations_) {
    std::string ep = LabelValue(endpoint);
    uint64_t cumulative = 0;
    for (size_t i = 0; i < bounds.size(); ++i) {
      // Indexing without a size check works because RecordRequest observes a value as soon as it
      // creates an entry, so `counts` already has a slot for each bound.
      cumulative += h.counts[i];
      out += "grafana_plugin_request_duration_seconds_bucket{endpoint=\"" + ep + "\",le=\"" +
             Num(bounds[i]) + "\"} " + std::to_string(cumulative) + "\n";
    }
    out += "grafana_plugin_request_duration_seconds_bucket{endpoint=\"" + ep + "\",le=\"+Inf\"} " +
           std::to_string(h.count) + "\n";
    out +=
        "grafana_plugin_request_duration_seconds_sum{endpoint=\"" + ep + "\"} " + Num(h.sum) + "\n";
    out += "grafana_plugin_request_duration_seconds_count{endpoint=\"" + ep + "\"} " +
           std::to_string(h.count) + "\n";
  }
  Family(out, "grafana_plugin_request_total", "counter",
         "The total amount of plugin requests by endpoint and status.");
  for (const auto& [key, n] : requests_) {
    out += "grafana_plugin_request_total{endpoint=\"" + LabelValue(std::get<0>(key)) +
           "\",status=\"" + LabelValue(std::get<1>(key)) + "\"} " + std::to_string(n) + "\n";
  }
  Family(out, "plugins_active_instances", "gauge", "The number of active plugin instances.");
  out += "plugins_active_instances " + std::to_string(active_instances_) + "\n";
  // Unlike the families above, those about data sources are left out entirely, header included,
  // until they have a sample.
  if (!ds_requests_.empty()) {
    Family(out, "plugins_datasource_request_duration_seconds", "histogram",
           "Durations of the requests sent to data sources.");
    for (const auto& [key, h] : ds_requests_) {
      const auto& [type, code, endpoint, method] = key;
      const std::string labels = "code=\"" + LabelValue(code) + "\",datasource_type=\"" +
                                 LabelValue(type) + "\",endpoint=\"" + LabelValue(endpoint) +
                                 "\",method=\"" + LabelValue(method) +
                                 "\",secure_socks_ds_proxy_enabled=\"false\"";
      HistogramLines(out, "plugins_datasource_request_duration_seconds", labels,
                     DataSourceDurationBuckets(), h.counts, h.count, h.sum);
    }
  }
  // The labels of the per-target families.
  const auto target_labels = [](const std::tuple<std::string, std::string>& key) {
    return "datasource_type=\"" + LabelValue(std::get<0>(key)) + "\",endpoint=\"" +
           LabelValue(std::get<1>(key)) + "\",secure_socks_ds_proxy_enabled=\"false\"";
  };
  if (!ds_targets_.empty()) {
    Family(out, "plugins_datasource_request_in_flight", "gauge",
           "Requests to data sources being sent now.");
    for (const auto& [key, t] : ds_targets_) {
      out += "plugins_datasource_request_in_flight{" + target_labels(key) + "} " +
             std::to_string(t.in_flight) + "\n";
    }
  }
  if (!ds_requests_.empty()) {
    Family(out, "plugins_datasource_request_total", "counter",
           "The number of requests sent to data sources.");
    // Walks the same map a second time because families are printed in name order, and the
    // in-flight gauge falls between the two. The histogram's count serves as the counter, so the
    // two cannot disagree.
    for (const auto& [key, h] : ds_requests_) {
      const auto& [type, code, endpoint, method] = key;
      out += "plugins_datasource_request_total{code=\"" + LabelValue(code) +
             "\",datasource_type=\"" + LabelValue(type) + "\",endpoint=\"" + LabelValue(endpoint) +
             "\",method=\"" + LabelValue(method) + "\",secure_socks_ds_proxy_enabled=\"false\"} " +
             std::to_string(h.count) + "\n";
    }
  }
  bool any_size = false;
  // A target exists from its first start, perhaps before any answer. The size families therefore
  // need at least one recorded size, and targets without one are skipped below; otherwise a size
  // of 0 would be reported for an answer that never came.
  for (const auto& [key, t] : ds_targets_) any_size = any_size || t.sizes.count > 0;
  if (any_size) {
    Family(out, "plugins_datasource_response_size", "gauge",
           "The size of the last answer from a data source, in bytes.");
    for (const auto& [key, t] : ds_targets_) {
      if (t.sizes.count == 0) continue;
      out +=
          "plugins_datasource_response_size{" + target_labels(key) + "} " + Num(t.last_size) + "\n";
    }
    Family(out, "plugins_datasource_response_size_bytes", "histogram",
           "Sizes of the answers from data sources, in bytes.");
    for (const auto& [key, t] : ds_targets_) {
      if (t.sizes.count == 0) continue;
      HistogramLines(out, "plugins_datasource_response_size_bytes", target_labels(key),
                     DataSourceSizeBuckets(), t.sizes.counts, t.sizes.count, t.sizes.sum);
    }
  }
  Family(out, "process_cpu_seconds_total", "counter",
         "Total user and system CPU time spent in seconds.");
  out += "process_cpu_seconds_total " + Num(ps.cpu_seconds) + "\n";
  Family(out, "process_heap_allocated_bytes", "gauge",
         "Bytes in live heap allocations, as the allocator counts them.");
  out += "process_heap_allocated_bytes " + Num(ps.heap_bytes) + "\n";
  Family(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.");
  out += "process_max_fds " + Num(ps.max_fds) + "\n";
  Family(out, "process_open_fds", "gauge", "Number of open file descriptors.");
  out += "process_open_fds " + Num(ps.open_fds) + "\n";
  Family(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  out += "process_resident_memory_bytes " + Num(ps.resident_bytes) + "\n";
  Family(out, "process_start_time_seconds", "gauge",
         "Start time of the process since unix epoch in seconds.");
  out += "process_start_time_seconds " + Num(start_time_seconds_) + "\n";
  Family(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
  out += "process_virtual_memory_bytes " + Num(ps.virtual_bytes) + "\n";
  return out;
}

// Drops other characters rather than replacing them, so different types can end up with the same
// label: "my-db" and "mydb" both give "mydb", and their figures are then added together. "my db 2"
// gives "my_db_2".
std::string DataSourceTypeLabel(std::string_view type) {
  std::string out;
  out.reserve(type.size());
  for (size_t i = 0; i < type.size(); ++i) {
    const char c = type[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
        (c >= '0' && c <= '9' && i > 0)) {
      out += c;
    } else if (c == ' ') {
      out += '_';
    }
  }
  return out;
}

}  // namespace host
