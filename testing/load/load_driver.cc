// testing/load/load_driver.cc
#include "testing/load/load_driver.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host/server/serve.h"
#include "testing/mockorva/mock_orva.h"
#include "testing/testhost/testhost.h"

namespace load {
namespace {

// Each mock service gets its own key pair, and the data sources built in Start must carry the pair
// of the service they point at.
constexpr char kDirectKeyId[] = "load-direct-key-id";
constexpr char kDirectSecret[] = "load-direct-secret";
constexpr char kGatewayKeyId[] = "load-gateway-key-id";
constexpr char kGatewaySecret[] = "load-gateway-secret";

// 2026-12-14T09:00:00Z to 10:00:00Z.
constexpr int64_t kFromMs = 1797238800000;
constexpr int64_t kToMs = 1797242400000;

// "raw": records of every JSON kind; "series": time, host and two numbers; "cats": a category
// and a count; "wide": 200 rows for a larger answer.
std::string Data() {
  // Rows start at the query window's first second and step by 15 s, so the last one (i = 199) is
  // at 1797241785, 615 s before the window ends. "cnt" is sent as a JSON string and "lat" as a
  // number, so i = 3 gives "3" and 0.750000.
  std::string wide;
  for (int i = 0; i < 200; ++i) {
    if (i > 0) wide += ",";
    wide += "{\"__time__\":" + std::to_string(1797238800 + i * 15) + ",\"time\":\"" +
            std::to_string(1797238800 + i * 15) + "\",\"host\":\"h" + std::to_string(i % 7) +
            "\",\"cnt\":\"" + std::to_string(i) + "\",\"lat\":" + std::to_string(i * 0.25) +
            ",\"msg\":\"request " + std::to_string(i) + " done <ok>\"}";
  }
  return R"json({"Projects":[
 {"ProjectName":"shop","Description":"","LogPools":[
  {"LogPoolName":"raw","Logs":[
   {"__time__":1797238810,"time":"2026-12-14T09:00:10Z","level":"info","msg":"started","cost":1.5,"n":1700000000,"ok":true,"x":null,"m":{"b":2,"a":[1,"z"]}},
   {"__time__":1797238870,"time":"2026-12-14T09:01:10.250Z","level":"error","msg":"failed","cost":"","n":42,"ok":false}
  ]},
  {"LogPoolName":"series","Logs":[
   {"time":"2026-12-14T09:05:00Z","host":"b","cnt":"4","avg":"1.5"},
   {"time":"2026-12-14T09:00:00Z","host":"a","cnt":"1","avg":"10"},
   {"time":"2026-12-14T09:00:00Z","host":"b","cnt":"2","avg":"20"}
  ]},
  {"LogPoolName":"cats","Logs":[{"host":"a","cnt":"5"},{"host":"b","cnt":""},{"host":"c","cnt":"7"}]},
  {"LogPoolName":"wide","Logs":[)json" +
         wide + R"json(]}
 ]}]})json";
}

// A directory that cannot be opened counts as 0, just like an empty one.
size_t CountEntries(const std::string& dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n >= 2 ? n - 2 : 0;  // without "." and ".."
}

}  // namespace

// One query together with the answer it must keep giving. Start sets the first three fields and
// WarmUp the others; after that Run's threads read the cases without a lock, so nothing may change
// them during a run.
struct LoadEnv::Case {
  testhost::DataSource ds;
  std::string json;
  // True when the answer itself must carry an error. A gRPC call that fails is a problem in either
  // case, because QueryOnce reports it separately.
  bool must_fail = false;
  // The warm-up's answer.
  std::vector<std::string> frames;
  std::string error;
  int status = 0;
};

// Fills only threads, resident memory and open descriptors. Connections, heap bytes and the memory
// outside the heaps keep their defaults until a caller sets them.
base::Result<ProcessSample> SampleProcess(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc + "/status");
  if (!status) return base::MakeError("cannot read " + proc + "/status");
  ProcessSample s;
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    // Extraction splits at white space, so the key keeps its colon: "VmRSS:   10240 kB" yields the
    // key "VmRSS:" and then 10240, leaving the unit unread.
    if (key == "Threads:") in >> s.threads;
    if (key == "VmRSS:") in >> s.rss_kib;
  }
  s.fds = static_cast<int64_t>(CountEntries(proc + "/fd"));
  return s;
}

// Adds up the resident memory of the mappings that do not look like malloc heaps, walking smaps
// once and remembering whether the current mapping counts.
base::Result<int64_t> ResidentOutsideHeapsKib(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/smaps";
  std::ifstream smaps(path);
  if (!smaps) return base::MakeError("cannot read " + path);
  // On 64-bit Linux, glibc places the heaps of its additional malloc arenas at multiples of 64
  // MiB, each at most that long. The test below recognises them by this shape, as they carry no
  // name.
  constexpr uint64_t kArenaHeapBytes = uint64_t{64} << 20;
  int64_t total = 0;
  bool counted = false;  // the mapping whose fields follow
  std::string line;
  while (std::getline(smaps, line)) {
    // A mapping's first line: "start-end perms offset dev inode [name]"; its fields follow as
    // "Name:   value kB".
    const size_t dash = line.find('-');
    const size_t space = line.find(' ');
    // In "7f00-7f10 r--p 0 08:01 12 /lib/x" the dash comes before the first space and the colon
    // after it. A field line such as "Rss:   12 kB" has its colon before the space, so it fails
    // the test.
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        line.find(':') > space) {
      // strtoull stops at the first character that is not a hex digit: the dash ends the start
      // address and the space ends the end address.
      const uint64_t start = std::strtoull(line.c_str(), nullptr, 16);
      const uint64_t end = std::strtoull(line.c_str() + dash + 1, nullptr, 16);
      std::istringstream in(line);
      std::string range, perms, offset, dev, inode, name;
      in >> range >> perms >> offset >> dev >> inode;
      // The rest of the line is taken whole because a path may contain spaces. For an anonymous
      // mapping nothing is left to read and the name stays empty.
      std::getline(in >> std::ws, name);
      const bool arena_heap =
          name.empty() && start % kArenaHeapBytes == 0 && end - start <= kArenaHeapBytes;
      // Holds for all the field lines up to the next mapping's first line.
      counted = name != "[heap]" && !arena_heap;
    } else if (counted && line.rfind("Rss:", 0) == 0) {
      total += std::strtoll(line.c_str() + 4, nullptr, 10);
    }
  }
  return total;
}

// The connections are counted at the service's end, just after the process is sampled, so the two
// figures are close in time but not from one instant.
base::Result<ProcessSample> SampleProcess(pid_t pid, const mockorva::MockOrva& service) {
  ASSIGN_OR_RETURN(ProcessSample sample, SampleProcess(pid));
  sample.kept_connections = service.Stats().open;
  return sample;
}

// Polls every 50 ms until threads and descriptors have stayed the same for 30 samples in a row,
// about 1.5 s. After 15 s it gives up and returns the latest sample without an error, so a result
// does not prove that the process settled. Resident memory is not compared.
base::Result<ProcessSample> SettledSample(pid_t pid) {
  ASSIGN_OR_RETURN(ProcessSample last, SampleProcess(pid));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (int same = 0; same < 30 && std::chrono::steady_clock::now() < limit;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSIGN_OR_RETURN(ProcessSample now, SampleProcess(pid));
    // One differing sample starts the count again from 0.
    same = now.threads == last.threads && now.fds == last.fds ? same + 1 : 0;
    last = now;
  }
  return last;
}

LoadEnv::LoadEnv() = default;

int64_t LoadEnv::OpenConnections() const { return direct_->Stats().open + gateway_->Stats().open; }

// The first call asks the plug-in to shut down and measures the time from the request to the end
// of the wait; later calls only wait for the process again. Needs a started plug-in, which is why
// the destructor checks for null first.
base::Result<int> LoadEnv::StopPlugin() {
  if (!stopped_) {
    grpc::ClientContext cc;
    testhost::SetDeadline(cc, std::chrono::seconds(5));
    plugin::Empty in, out;
    const auto asked = std::chrono::steady_clock::now();
    (void)plugin_->controller().Shutdown(&cc, in, &out);
    // Set before the wait, so that a wait that fails does not lead to a second Shutdown. The
    // call's own status is dropped; what counts is how the process ends.
    stopped_ = true;
    base::Result<int> status = plugin_->Wait(std::chrono::seconds(30));
    stop_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    return status;
  }
  return plugin_->Wait(std::chrono::seconds(30));
}

// The plug-in goes first, while both services it may still be talking to are up. Members may be
// null here, because Start drops a half-built environment when one of its steps fails.
LoadEnv::~LoadEnv() {
  if (plugin_ != nullptr) (void)StopPlugin();
  plugin_.reset();
  if (gateway_) gateway_->Stop();
  if (direct_) direct_->Stop();
}

base::Result<std::unique_ptr<LoadEnv>> LoadEnv::Start(
    const std::string& plugin_executable, const std::map<std::string, std::string>& extra_env) {
  std::unique_ptr<LoadEnv> env(new LoadEnv());
  const std::string data = Data();
  mockorva::Config direct;
  direct.accessKeyId = kDirectKeyId;
  direct.accessKeySecret = kDirectSecret;
  direct.dataJson = data;
  env->direct_ = std::make_unique<mockorva::MockOrva>(direct);
  RETURN_IF_ERROR(env->direct_->Start());
  mockorva::Config gateway = direct;
  gateway.accessKeyId = kGatewayKeyId;
  gateway.accessKeySecret = kGatewaySecret;
  env->gateway_ = std::make_unique<mockorva::MockOrva>(gateway);
  RETURN_IF_ERROR(env->gateway_->Start());

  // The services are already listening at this point, and their endpoints are read below only
  // after they have started.
  ASSIGN_OR_RETURN(env->plugin_, testhost::PluginProcess::Start({plugin_executable, extra_env, true,
                                                                 std::chrono::seconds(60)}));

  testhost::DataSource a;
  a.id = 1;
  a.uid = "load-direct";
  a.url = env->direct_->DirectEndpoint();
  a.secure = {{"accessKeyId", kDirectKeyId}, {"accessKeySecret", kDirectSecret}};
  testhost::DataSource b;
  b.id = 2;
  b.uid = "load-gateway";
  b.url = env->gateway_->GatewayEndpoint();
  b.json = R"({"timeInterval":"1m"})";
  b.secure = {{"accessKeyId", kGatewayKeyId}, {"accessKeySecret", kGatewaySecret}};
  // Same service and key id as the first data source; only the identity and the secret differ, so
  // its failure comes from the secret alone.
  testhost::DataSource wrong = a;
  wrong.id = 3;
  wrong.uid = "load-wrong-secret";
  wrong.secure["accessKeySecret"] = "not-the-secret";

  // Joins the JSON without escaping, so the arguments must not contain quotes or backslashes.
  const auto q = [](const std::string& pool, const std::string& format,
                    const std::string& project = "shop") {
    return R"({"queryText":"* | select *","project":")" + project + R"(","logpool":")" + pool +
           R"(","format":")" + format + R"("})";
  };
  // Eight cases that must succeed, then three that must fail: an unknown pool, a wrong secret and
  // a blank project. Run picks a case by call number modulo 11, so call 25 runs case 3, and
  // problem texts use the same index.
  env->cases_ = {
      {a, q("raw", "table"), false, {}, {}, 0},
      {a, q("series", "time_series"), false, {}, {}, 0},
      {a, q("cats", "categorical"), false, {}, {}, 0},
      {a, q("wide", "table"), false, {}, {}, 0},
      {b, q("series", "table"), false, {}, {}, 0},
      {b, q("wide", "time_series"), false, {}, {}, 0},
      {b, q("cats", "auto"), false, {}, {}, 0},
      {b, q("raw", "categorical"), false, {}, {}, 0},
      {a, q("nosuchpool", "table"), true, {}, {}, 0},
      {wrong, q("raw", "table"), true, {}, {}, 0},
      {b, q("raw", "table", " "), true, {}, {}, 0},
  };
  RETURN_IF_ERROR(env->WarmUp());
  return env;
}

namespace {

// One call with one query; the answer or the call's failure.
base::Result<pluginv2::DataResponse> QueryOnce(testhost::PluginProcess& p,
                                               const testhost::DataSource& ds,
                                               const std::string& json) {
  pluginv2::QueryDataResponse resp;
  grpc::Status st =
      testhost::QueryData(p, testhost::DataSourceContext(ds), {json}, kFromMs, kToMs, &resp);
  if (!st.ok()) return base::MakeError("QueryData failed: " + st.error_message());
  auto it = resp.responses().find("A");
  // The query is expected back under the ref id "A" and nothing else may come with it. An error
  // inside that answer is not a failure here; it is returned for the caller to judge.
  if (it == resp.responses().end() || resp.responses_size() != 1) {
    return base::MakeError("QueryData: no single answer under \"A\"");
  }
  return it->second;
}

// The plug-in's "process_heap_allocated_bytes" metric; -1 when it cannot be read.
int64_t HeapBytes(testhost::PluginProcess& p) {
  grpc::ClientContext cc;
  testhost::SetDeadline(cc, std::chrono::seconds(10));
  pluginv2::CollectMetricsRequest req;
  pluginv2::CollectMetricsResponse resp;
  if (!p.diagnostics().CollectMetrics(&cc, req, &resp).ok()) return -1;
  const std::string& text = resp.metrics().prometheus();
  // The leading newline and trailing space make this match only a whole metric name at the start
  // of a line, not the "# HELP" or "# TYPE" lines. strtod is used because the value may be written
  // with an exponent: "1.5e+06" gives 1500000.
  constexpr std::string_view kName = "\nprocess_heap_allocated_bytes ";
  const size_t at = text.find(kName);
  if (at == std::string::npos) return -1;
  return static_cast<int64_t>(std::strtod(text.c_str() + at + kName.size(), nullptr));
}

}  // namespace

// Runs each case once, one after another, and keeps the answers as the reference for Run. The
// first unexpected outcome ends it, and with it Start.
base::Error LoadEnv::WarmUp() {
  for (size_t i = 0; i < cases_.size(); ++i) {
    Case& c = cases_[i];
    ASSIGN_OR_RETURN(pluginv2::DataResponse dr, QueryOnce(*plugin_, c.ds, c.json));
    const bool failed = !dr.error().empty();
    if (failed != c.must_fail) {
      return base::MakeError("warm-up case " + std::to_string(i) + ": " +
                             (failed ? "failed: " + dr.error() : "did not fail"));
    }
    // A success without frames is refused, since comparing later answers with an empty one would
    // show little.
    if (!failed && dr.frames_size() == 0) {
      return base::MakeError("warm-up case " + std::to_string(i) + ": no frames");
    }
    c.frames.assign(dr.frames().begin(), dr.frames().end());
    c.error = dr.error();
    c.status = dr.status();
  }
  return {};
}

size_t LoadEnv::case_count() const { return cases_.size(); }
// In a run without problems whose calls are a multiple of case_count(), the report's
// expected_failures is this number times the rounds.
size_t LoadEnv::failing_case_count() const {
  return static_cast<size_t>(
      std::count_if(cases_.begin(), cases_.end(), [](const Case& c) { return c.must_fail; }));
}
pid_t LoadEnv::plugin_pid() const { return plugin_->pid(); }
std::vector<std::string> LoadEnv::PluginStderr() const { return plugin_->StderrLines(); }

// Spreads the calls over `concurrency` threads, compares every answer with the warm-up's, and
// samples the process on the way and after the end. Blocks until all of this is done; the plug-in
// must still be running.
RunReport LoadEnv::Run(const RunOptions& options) {
  RunReport report;
  report.calls = options.calls;
  report.concurrency = options.concurrency;
  const pid_t pid = plugin_->pid();

  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::atomic<int> expected_failures{0};
  std::mutex mu;  // guards the report's problems and at_sample
  bool sampled = false;
  std::vector<std::vector<double>> latencies(static_cast<size_t>(options.concurrency));
  // A run shorter than the requested sampling point is sampled at its last call: 1000 with 200
  // calls becomes 200. The value must be at least 1, as finished calls are counted from 1.
  const int sample_after = std::min(options.sample_after, options.calls);

  // Keeps the first 20 texts but counts them all. It takes `mu`, which is not recursive, so it
  // must not be called with the lock held.
  const auto problem = [&](std::string text) {
    std::lock_guard<std::mutex> lock(mu);
    if (report.problems.size() < 20) report.problems.push_back(std::move(text));
    ++report.problem_count;
  };

  const auto worker = [&](size_t slot) {
    // Each worker appends only to its own slot, and the outer vector never grows, so no lock is
    // needed.
    std::vector<double>& mine = latencies[slot];
    // fetch_add hands out each call number once; a worker stops when it draws one past the end.
    for (int i; (i = next.fetch_add(1)) < options.calls;) {
      const Case& c = cases_[static_cast<size_t>(i) % cases_.size()];
      const auto t0 = std::chrono::steady_clock::now();
      base::Result<pluginv2::DataResponse> dr = QueryOnce(*plugin_, c.ds, c.json);
      const auto t1 = std::chrono::steady_clock::now();
      // Recorded before the answer is checked, so failed calls are part of the percentiles too.
      mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      const std::string where = "call " + std::to_string(i) + " (case " +
                                std::to_string(static_cast<size_t>(i) % cases_.size()) + "): ";
      if (!dr.ok()) {
        problem(where + dr.error().ToString());
      } else if (dr->error() != c.error || dr->status() != c.status) {
        problem(where + "answer \"" + dr->error() + "\" (" + std::to_string(dr->status()) +
                "), expected \"" + c.error + "\"");
      } else if (!std::equal(dr->frames().begin(), dr->frames().end(), c.frames.begin(),
                             c.frames.end())) {
        problem(where + "frames differ from the warm-up's");
      } else if (c.must_fail) {
        expected_failures.fetch_add(1);
      }
      // Every finished call gets a distinct number, so exactly one worker meets the sampling
      // point, possibly while others still have calls under way.
      const int ended = done.fetch_add(1) + 1;
      if (ended == sample_after) {
        // The process files are read before the lock is taken, so other workers do not wait on
        // them.
        base::Result<ProcessSample> s = SampleProcess(pid);
        std::lock_guard<std::mutex> lock(mu);
        if (s.ok()) report.at_sample = *s;
        sampled = s.ok();
      }
      // 0 turns the trace off and also keeps the modulo from dividing by zero. With 250 and 1000
      // calls, points are taken at 250, 500, 750 and 1000.
      if (options.sample_every > 0 && ended % options.sample_every == 0) {
        base::Result<ProcessSample> s = SampleProcess(pid);
        std::lock_guard<std::mutex> lock(mu);
        if (s.ok()) report.trace.push_back({ended, *s});
      }
    }
  };

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < options.concurrency; ++t) {
    threads.emplace_back(worker, static_cast<size_t>(t));
  }
  for (auto& t : threads) t.join();
  const auto ended = std::chrono::steady_clock::now();
  report.seconds = std::chrono::duration<double>(ended - start).count();

  if (options.after_release) {
    // The plug-in frees its pools' buffers once no call has run for a while.
    std::this_thread::sleep_until(ended + host::kIdleReleaseDelay + std::chrono::milliseconds(500));
  }
  // This assigns the whole sample, so it must come before the fields filled in below, which it
  // would otherwise overwrite.
  if (base::Result<ProcessSample> s = SettledSample(pid); s.ok()) report.at_end = *s;
  report.at_end.kept_connections = OpenConnections();
  report.at_end.heap_bytes = HeapBytes(*plugin_);
  if (base::Result<int64_t> kib = ResidentOutsideHeapsKib(pid); kib.ok()) {
    report.at_end.rss_outside_heaps_kib = *kib;
  }
  if (!sampled) problem("the plug-in process could not be sampled");
  report.expected_failures = expected_failures.load();
  // Workers add their points in whatever order they get the lock.
  std::sort(report.trace.begin(), report.trace.end(),
            [](const TracePoint& a, const TracePoint& b) { return a.calls < b.calls; });

  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    const auto pct = [&](double p) {
      // Rounds to the nearest rank: with 200 latencies p99 is 0.99 * 199 + 0.5 = 197.51, hence
      // index 197, and p50 is index 100.
      size_t idx = static_cast<size_t>(p * static_cast<double>(all.size() - 1) + 0.5);
      return all[std::min(idx, all.size() - 1)];
    };
    report.p50_ms = pct(0.50);
    report.p99_ms = pct(0.99);
  }
  // Counts every call, expected failures included, over the time the workers ran; the waiting and
  // sampling after the join are left out.
  report.qps = report.seconds > 0 ? options.calls / report.seconds : 0;
  return report;
}

}  // namespace load
