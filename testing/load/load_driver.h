// testing/load/load_driver.h
//
// Load through the real protocol: a fake Grafana (testing/testhost) sends panel queries to the
// plug-in process from many threads at once, over several data sources of two mock Orva
// services (direct and gateway URL style), in every output format, with a share of queries that
// must fail (wrong secret, missing log pool, blank project). Every answer is compared with the
// answer the same query got in a serial warm-up pass; the plug-in's threads, open descriptors
// and resident memory are sampled after the first thousand calls and after the last (and, if
// asked, every so many calls in between).
//
//   auto env = load::LoadEnv::Start(plugin_executable);
//   auto report = (*env)->Run({.calls = 2000, .concurrency = 16});
//
// Thread safety: one Run at a time per LoadEnv.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace mockorva {
class MockOrva;
}
namespace testhost {
class PluginProcess;
}

namespace load {

// Threads, open descriptors and resident memory of a process; at the end of a run, also the
// plug-in's live heap bytes as its allocator counts them (from its metrics; -1 when unknown)
// and its resident memory outside the allocator's heaps (-1 when unknown).
//
// The plug-in keeps connections to the services alive per data source (at most 100 idle ones
// each, closed after 30 s idle), so its descriptors grow with the connections it keeps, up to
// that bound, and with nothing else: samples that LoadEnv takes count those connections as the
// mock services see them open (kept_connections), and fds_beside_kept() is what must stay flat.
struct ProcessSample {
  int64_t threads = 0;
  int64_t fds = 0;
  int64_t rss_kib = 0;
  int64_t heap_bytes = -1;
  int64_t rss_outside_heaps_kib = -1;
  int64_t kept_connections = 0;

  int64_t fds_beside_kept() const { return fds - kFdsPerKeptConnection * kept_connections; }
  // What one kept connection holds in the plug-in: its socket and the wake-up socket pair of
  // the libcurl handle that owns it.
  static constexpr int64_t kFdsPerKeptConnection = 3;
};
base::Result<ProcessSample> SampleProcess(pid_t pid);
// The same, with kept_connections: the process's connections that `service` holds open now.
base::Result<ProcessSample> SampleProcess(pid_t pid, const mockorva::MockOrva& service);
// Resident KiB of a process outside the C allocator's heaps: every mapping but the main
// arena's ("[heap]") and the other arenas' (glibc maps each in an anonymous region aligned to,
// and at most, 64 MiB). The pages an arena keeps resident depend on which thread freed what
// last: each may keep up to its trim threshold free at its top, which malloc_trim does not
// give back, so the arenas are measured by their live bytes instead (heap_bytes).
base::Result<int64_t> ResidentOutsideHeapsKib(pid_t pid);
// The sample once the thread and descriptor counts have held still for 1.5 s (at most 15 s):
// the calls that just ended may still be closing their sockets, and gRPC's server ends an idle
// worker thread only when its one-second wait for work runs out.
base::Result<ProcessSample> SettledSample(pid_t pid);

struct RunOptions {
  int calls = 2000;      // query calls, one query each
  int concurrency = 16;  // calls in flight at once
  int sample_after = 1000;
  int sample_every = 0;  // > 0: also sample after every this many calls (RunReport::trace)
  // Take the sample at the end only once the plug-in has been idle long enough to free its
  // pools' buffers, so that it shows what the calls left behind rather than the buffers kept
  // for the next ones.
  bool after_release = false;
};

// A sample taken once `calls` calls had ended.
struct TracePoint {
  int calls = 0;
  ProcessSample sample;
};

struct RunReport {
  int calls = 0;
  int concurrency = 0;
  double seconds = 0;
  double qps = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  int expected_failures = 0;          // answers that failed as the warm-up said they would
  std::vector<std::string> problems;  // unexpected errors and wrong answers (at most 20 kept)
  int problem_count = 0;
  ProcessSample at_sample;        // after `sample_after` calls (or the first call when fewer)
  ProcessSample at_end;           // after the last call, settled (see SettledSample), with heap
                                  // and kept connections
  std::vector<TracePoint> trace;  // by calls, when RunOptions::sample_every is set
};

class LoadEnv {
 public:
  // Starts the two mock services and the plug-in process, then runs the serial warm-up that
  // records the expected answer of every case. `extra_env` goes to the plug-in process.
  static base::Result<std::unique_ptr<LoadEnv>> Start(
      const std::string& plugin_executable,
      const std::map<std::string, std::string>& extra_env = {});
  ~LoadEnv();

  RunReport Run(const RunOptions& options);

  // Asks the plug-in to shut down and waits for it: its exit status (128 + signal number when
  // killed). Afterwards PluginStderr() holds every line, sanitizer reports at exit included, and
  // stop_seconds() how long the process took to end from the Shutdown call on.
  base::Result<int> StopPlugin();
  double stop_seconds() const { return stop_seconds_; }

  // The plug-in's stderr lines so far.
  std::vector<std::string> PluginStderr() const;
  pid_t plugin_pid() const;
  // Number of cases in the mix and how many of them must fail.
  size_t case_count() const;
  size_t failing_case_count() const;

  struct Case;

 private:
  LoadEnv();
  base::Error WarmUp();
  // The plug-in's connections that the mock services hold open now.
  int64_t OpenConnections() const;

  std::unique_ptr<mockorva::MockOrva> direct_;
  std::unique_ptr<mockorva::MockOrva> gateway_;
  std::unique_ptr<testhost::PluginProcess> plugin_;
  std::vector<Case> cases_;
  bool stopped_ = false;
  double stop_seconds_ = 0;
};

}  // namespace load
