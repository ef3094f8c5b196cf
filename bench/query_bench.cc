// One QueryData call end to end, as Grafana makes it: a host client sends the call over gRPC to
// the plug-in process (started as the host starts it), which builds its client, searches the
// mock Orva service over loopback HTTP, turns the answer into frames and sends them back as
// Arrow. Answers of 1,000, 10,000 and 100,000 rows of 10 columns, in table and time-series
// format.
//
// Reported per benchmark:
//   time           milliseconds per query (wall clock)
//   bytes_per_second  answer body bytes per second
//   x_parse        query time / time to parse the same body alone with simdjson's document
//                  parser (parser reused), one parse after each query (means of both)
//   cpu_ms         CPU time of the plug-in process per query (all its threads)
//   cpu_x_parse    cpu_ms / CPU time of that parse: the same ratio, robust on a busy machine
//   faults_per_MB  minor page faults of the plug-in process per query, per MB of body (fresh
//                  memory costs a fault per 4 KiB page: 256 per MB; huge pages far fewer)
//   peak_x_body    the plug-in process's peak resident memory during the queries, above its
//                  idle size (once it has answered one small query of the same kind), as a
//                  multiple of the body size (a fresh process per benchmark)
//   cold_peak_x_body  the same above its size before any call
//
// BM_QueryDataOverLimit: one search whose answer is 64 MiB, under Grafana's response limit of
// 1 MB (the call's GF_RESPONSE_LIMIT) and refused, or without a limit and read whole into a
// table, each in a fresh plug-in process; the answer states its length or comes in chunks of
// unknown total:
//   peak_x_limit   the plug-in process's peak resident memory during the search above its idle
//                  size (once it has answered one small query with the same settings; the peak
//                  is reset there), as a multiple of the limit
//   peak_x_body    the same as a multiple of the answer's size
//   error          1 when the query was refused for its size
//
// BM_QueryDataTracing runs the same query on two plug-in processes, one with tracing off and one
// with tracing on (every call sampled, exporting to a mock collector on loopback), one call on
// each in turn, so that both see the same machine:
//   off_ms, on_ms     milliseconds per query (wall clock), tracing off / on
//   on_x_off          on_ms / off_ms
//   cpu_on_x_off      the same for the CPU time of the plug-in processes
//   spans_per_query   spans the collector received per query
//   cpu_us_per_span   (CPU per query on - CPU per query off) / spans_per_query, microseconds
//
//   query_bench [--plugin PATH] [benchmark flags]
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <simdjson.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/collector/mock_collector.h"
#include "testing/mockorva/mock_orva.h"
#include "testing/testhost/testhost.h"

namespace {

constexpr char kKeyId[] = "bench-key-id";
constexpr char kSecret[] = "bench-key-secret";
constexpr int64_t kT0 = 1797238800;  // 2026-12-14T09:00:00Z
const int kSizes[] = {1000, 10000, 100000};
// Datasets() holds the table answers of every size, then the series answers.
constexpr size_t kSeriesSets = sizeof(kSizes) / sizeof(kSizes[0]);

std::string g_plugin = ZO_PLUGIN_EXE;

// Ten columns: a time, five texts, four numbers. For the table: every row differs.
std::string TableRecord(int i) {
  static const char* const kHosts[] = {"web-1", "web-2", "web-3", "web-4"};
  static const char* const kLevels[] = {"info", "warn", "error"};
  static const char* const kPaths[] = {"/api/cart", "/api/checkout", "/", "/static/app.js",
                                       "/api/products?page=2"};
  char buf[512];
  int64_t t = kT0 + i / 10;
  std::snprintf(buf, sizeof buf,
                "{\"time\":\"%lld\",\"host\":\"%s\",\"level\":\"%s\",\"path\":\"%s\","
                "\"msg\":\"request %d served after upstream call\",\"user\":\"user-%d\","
                "\"status\":%d,\"latency_ms\":%d.%d,\"bytes\":%d,\"cnt\":%d}",
                static_cast<long long>(t), kHosts[i % 4], kLevels[i % 3], kPaths[i % 5], i, i % 997,
                200 + (i % 7 == 0 ? 300 : 0), 10 + i % 90, i % 10, 512 + (i * 37) % 90000,
                1 + i % 13);
  return buf;
}

// Ten columns for a time series: a time, two label columns (4 x 2 combinations), seven values.
std::string SeriesRecord(int i) {
  static const char* const kHosts[] = {"web-1", "web-2", "web-3", "web-4"};
  static const char* const kRegions[] = {"eu", "us"};
  char buf[512];
  int64_t t = kT0 + (i / 8) * 10;
  std::snprintf(buf, sizeof buf,
                "{\"time\":\"%lld\",\"host\":\"%s\",\"region\":\"%s\",\"requests\":\"%d\","
                "\"errors\":\"%d\",\"p50\":\"%d.%d\",\"p95\":\"%d.%d\",\"p99\":\"%d.%d\","
                "\"bytes\":\"%d\",\"conns\":\"%d\"}",
                static_cast<long long>(t), kHosts[i % 4], kRegions[(i / 4) % 2], 100 + i % 50,
                i % 5, 10 + i % 20, i % 10, 50 + i % 40, i % 10, 90 + i % 70, i % 10,
                4096 + (i * 31) % 100000, 10 + i % 30);
  return buf;
}

struct Dataset {
  std::string pool;
  int rows;
  bool series;
  std::string body;  // the answer body as the service sends it
};

std::vector<Dataset>& Datasets() {
  static std::vector<Dataset>* sets = [] {
    auto* v = new std::vector<Dataset>();
    for (bool series : {false, true}) {
      for (int n : kSizes) {
        Dataset d{(series ? "series-" : "table-") + std::to_string(n), n, series, ""};
        std::string logs;
        for (int i = 0; i < n; ++i) {
          if (i > 0) logs += ',';
          logs += series ? SeriesRecord(i) : TableRecord(i);
        }
        d.body = "{\"Total\":" + std::to_string(n) + ",\"Count\":" + std::to_string(n) +
                 ",\"HasSql\":true,\"Logs\":[" + logs +
                 "],\"Keys\":null,\"Histogram\":null,\"KeyValues\":null,\"Aggregations\":null}";
        v->push_back(std::move(d));
      }
    }
    return v;
  }();
  return *sets;
}

// The dataset whose body answers GetLogs (see Mock()).
std::atomic<const Dataset*> g_current{nullptr};

mockorva::MockOrva& Mock() {
  static mockorva::MockOrva* mock = [] {
    std::string data = "{\"Projects\":[{\"ProjectName\":\"bench\",\"LogPools\":[";
    bool first = true;
    for (const Dataset& d : Datasets()) {
      if (!first) data += ',';
      first = false;
      // The pool's logs are the records of the body: cut them out of it.
      size_t from = d.body.find('[');
      size_t to = d.body.rfind("],\"Keys\"");
      data += "{\"LogPoolName\":\"" + d.pool + "\",\"Logs\":" + d.body.substr(from, to - from + 1) +
              "}";
    }
    data += "]}]}";
    mockorva::Config config;
    config.accessKeyId = kKeyId;
    config.accessKeySecret = kSecret;
    config.dataJson = std::move(data);
    auto* m = new mockorva::MockOrva(config);
    // The client accepts every encoding libcurl knows, and the mock's HTTP server then answers
    // with brotli at its highest quality, which costs far more than the query itself (about
    // 0.4 MB/s). The answer is measured plain: the request's Accept-Encoding is dropped before
    // the server reads it (the request object is the server's own, not const).
    //
    // The mock builds a search answer from its data set by appending every record to a string,
    // which costs more than the plug-in's whole query and is no part of it. The GetLogs answer
    // of the benchmark running is therefore the dataset's body, built once: the same bytes the
    // mock would send, over the same loopback HTTP.
    m->server().set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
      const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
      const Dataset* current = g_current.load();
      if (current != nullptr && req.path.find("GetLogs") != std::string::npos) {
        res.status = 200;
        // Sent straight from the dataset's string: a copy into the response per call (19 MB
        // of fresh memory for the largest answer) would be the benchmark's own cost.
        const std::string* body = &current->body;
        res.set_content_provider(body->size(), "application/json",
                                 [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                   return sink.write(body->data() + offset, length);
                                 });
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    base::Error err = m->Start();
    if (!err.ok()) {
      std::fprintf(stderr, "mock: %s\n", err.ToString().c_str());
      std::exit(1);
    }
    return m;
  }();
  return *mock;
}

// A field of /proc/PID/status in kB.
int64_t StatusKB(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key));
  }
  return -1;
}

// What the kernel counts for the process `pid` so far: CPU seconds (user + system) and minor
// page faults (memory touched for the first time, or given back and touched again).
struct ProcessCounts {
  double cpu_s = 0;
  double minor_faults = 0;
};
ProcessCounts ReadProcessCounts(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');  // the command name may hold spaces
  if (close == std::string::npos) return {};
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  ProcessCounts out;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 10) out.minor_faults = std::atof(field.c_str());
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
  out.cpu_s = (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return out;
}

double ThreadCPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Parses one body with a reused document parser and adds up the wall and CPU seconds. The
// benchmark parses once after every query, so that the ratio compares the two under the same
// conditions: this shared machine's speed drifts by a third within seconds, which a parse timed
// apart from the queries (before or after them) would count as the plug-in's.
class ParseClock {
 public:
  explicit ParseClock(const std::string& body) : padded_(body) { Once(); }  // warms the parser
  void Once() {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = ThreadCPUSeconds();
    simdjson::dom::element doc;
    if (parser_.parse(padded_).get(doc)) std::abort();
    benchmark::DoNotOptimize(doc);
    wall_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu_ += ThreadCPUSeconds() - cpu_start;
    ++count_;
  }
  // Forgets the parses so far (the warming one).
  void Reset() { wall_ = cpu_ = 0, count_ = 0; }
  // Mean seconds per parse.
  double wall() const { return count_ ? wall_ / count_ : 0; }
  double cpu() const { return count_ ? cpu_ / count_ : 0; }

 private:
  simdjson::dom::parser parser_;
  simdjson::padded_string padded_;
  double wall_ = 0, cpu_ = 0;
  int64_t count_ = 0;
};

// A query call to the mock's bench data source, without queries yet.
pluginv2::QueryDataRequest CallOf(mockorva::MockOrva& mock) {
  testhost::DataSource ds;
  ds.url = mock.DirectEndpoint();
  ds.secure = {{"accessKeyId", kKeyId}, {"accessKeySecret", kSecret}};
  pluginv2::QueryDataRequest req;
  *req.mutable_plugincontext() = testhost::DataSourceContext(ds);
  return req;
}

// Asks the plug-in to end, as Grafana does, and waits for it.
void ShutDown(testhost::PluginProcess& plugin) {
  grpc::ClientContext cc;
  testhost::SetDeadline(cc, std::chrono::seconds(5));
  plugin::Empty in, out;
  plugin.controller().Shutdown(&cc, in, &out);
  (void)plugin.Wait(std::chrono::seconds(5));
}

void BM_QueryData(benchmark::State& state) {
  const Dataset& d = Datasets()[static_cast<size_t>(state.range(0))];
  mockorva::MockOrva& mock = Mock();
  g_current.store(&d);
  auto started = testhost::PluginProcess::Start({g_plugin, {}, true, std::chrono::seconds(30)});
  if (!started.ok()) {
    state.SkipWithError(started.error().ToString().c_str());
    return;
  }
  testhost::PluginProcess& plugin = **started;
  pluginv2::QueryDataRequest req = CallOf(mock);
  const std::string model = std::string("{\"queryText\":\"* | select *\",\"project\":\"bench\",") +
                            "\"logpool\":\"" + d.pool + "\",\"format\":\"" +
                            (d.series ? "time_series" : "table") + "\"}";
  *req.add_queries() = testhost::Query("A", model, kT0 * 1000, (kT0 + 86400) * 1000);

  auto run = [&]() -> bool {
    pluginv2::QueryDataResponse resp;
    grpc::ClientContext cc;
    testhost::SetDeadline(cc, std::chrono::seconds(120));
    cc.set_wait_for_ready(true);
    grpc::Status st = plugin.data().QueryData(&cc, req, &resp);
    if (!st.ok() || resp.responses().at("A").error() != "" ||
        resp.responses().at("A").frames_size() != 1) {
      state.SkipWithError(st.ok() ? resp.responses().at("A").error().c_str()
                                  : st.error_message().c_str());
      return false;
    }
    benchmark::DoNotOptimize(resp);
    return true;
  };

  // Memory is measured from two starting points: the process before any call (cold), and the
  // process once it has answered one small query of the same kind (idle): a plug-in that has
  // served a dashboard has its code paged in (several megabytes of libraries the first query
  // reaches), its connection to the host set up and its instance made, none of which is memory
  // for the answer measured. Then one call of the measured size, whose time is not measured but
  // whose memory is.
  const int64_t cold_kb = StatusKB(plugin.pid(), "VmRSS:");
  g_current.store(&Datasets()[d.series ? kSeriesSets : 0]);
  if (!run()) return;
  g_current.store(&d);
  const int64_t idle_kb = StatusKB(plugin.pid(), "VmRSS:");
  if (!run()) return;
  ParseClock parse(d.body);
  parse.Reset();
  double query_total_s = 0;
  const ProcessCounts counts_start = ReadProcessCounts(plugin.pid());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) break;
    query_total_s +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    parse.Once();
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  const double query_s = query_total_s / iterations;
  const ProcessCounts counts_end = ReadProcessCounts(plugin.pid());
  const double cpu_s = (counts_end.cpu_s - counts_start.cpu_s) / iterations;
  const double faults = (counts_end.minor_faults - counts_start.minor_faults) / iterations;
  const int64_t peak_kb = StatusKB(plugin.pid(), "VmHWM:");

  const double body = static_cast<double>(d.body.size());
  state.SetBytesProcessed(static_cast<int64_t>(body) * state.iterations());
  state.counters["body_MB"] = body / 1e6;
  state.counters["parse_ms"] = parse.wall() * 1e3;
  state.counters["x_parse"] = query_s / parse.wall();
  state.counters["cpu_ms"] = cpu_s * 1e3;
  state.counters["cpu_x_parse"] = cpu_s / parse.cpu();
  state.counters["faults_per_MB"] = faults / (body / 1e6);
  state.counters["peak_x_body"] = static_cast<double>(peak_kb - idle_kb) * 1024.0 / body;
  state.counters["cold_peak_x_body"] = static_cast<double>(peak_kb - cold_kb) * 1024.0 / body;

  ShutDown(plugin);
}

constexpr int64_t kResponseLimit = 1000000;
constexpr size_t kOverLimitAnswer = size_t{64} << 20;

// range(0): 1 with the response limit, 0 without; range(1): 1 when the answer states its length.
void BM_QueryDataOverLimit(benchmark::State& state) {
  const bool limited = state.range(0) != 0;
  const bool declared = state.range(1) != 0;
  mockorva::MockOrva& mock = Mock();
  auto started = testhost::PluginProcess::Start({g_plugin, {}, true, std::chrono::seconds(30)});
  if (!started.ok()) {
    state.SkipWithError(started.error().ToString().c_str());
    return;
  }
  testhost::PluginProcess& plugin = **started;
  pluginv2::QueryDataRequest req = CallOf(mock);
  if (limited) {
    (*req.mutable_plugincontext()->mutable_grafanaconfig())["GF_RESPONSE_LIMIT"] =
        std::to_string(kResponseLimit);
  }
  *req.add_queries() = testhost::Query(
      "A", R"({"queryText":"*","project":"bench","logpool":"table-1000","format":"table"})",
      kT0 * 1000, (kT0 + 86400) * 1000);

  // One call; whether its query was refused for its size, or nothing when the call failed
  // otherwise.
  auto run = [&]() -> std::optional<bool> {
    pluginv2::QueryDataResponse resp;
    grpc::ClientContext cc;
    testhost::SetDeadline(cc, std::chrono::seconds(120));
    cc.set_wait_for_ready(true);
    grpc::Status st = plugin.data().QueryData(&cc, req, &resp);
    const std::string error = st.ok() ? resp.responses().at("A").error() : st.error_message();
    if (error.empty()) return false;
    if (error.find("response body too large") != std::string::npos) return true;
    state.SkipWithError(error.c_str());
    return std::nullopt;
  };

  // Idle: the process once it has answered one small query of the same data source and
  // settings (the 1,000-row table, under the limit).
  g_current.store(&Datasets()[0]);
  if (!run()) return;
  const int64_t idle_kb = StatusKB(plugin.pid(), "VmRSS:");
  // The peak so far (start-up, the small query) is forgotten: the peak below is the measured
  // calls' own.
  std::ofstream(("/proc/" + std::to_string(plugin.pid()) + "/clear_refs").c_str()) << "5";
  g_current.store(nullptr);  // the mock answers itself: the sized answer below
  bool refused = false;
  for (auto _ : state) {
    mock.Push("GetLogs", mockorva::Fault::Sized(kOverLimitAnswer, declared));
    const std::optional<bool> r = run();
    if (!r) break;
    refused = *r;
  }
  g_current.store(&Datasets()[0]);
  const int64_t peak_kb = StatusKB(plugin.pid(), "VmHWM:");
  const double extra = static_cast<double>(peak_kb - idle_kb) * 1024.0;
  state.counters["peak_x_limit"] = extra / static_cast<double>(kResponseLimit);
  state.counters["peak_x_body"] = extra / static_cast<double>(kOverLimitAnswer);
  state.counters["error"] = refused ? 1 : 0;
  if (refused != limited) state.SkipWithError("refused without a limit, or read past it");

  ShutDown(plugin);
}

collector::MockCollector& Collector() {
  static collector::MockCollector* c = [] {
    auto* m = new collector::MockCollector();
    m->KeepRequests(false);
    base::Error err = m->Start();
    if (!err.ok()) {
      std::fprintf(stderr, "collector: %s\n", err.ToString().c_str());
      std::exit(1);
    }
    return m;
  }();
  return *c;
}

void BM_QueryDataTracing(benchmark::State& state) {
  const Dataset& d = Datasets()[static_cast<size_t>(state.range(0))];
  mockorva::MockOrva& mock = Mock();
  collector::MockCollector& collector = Collector();
  g_current.store(&d);
  auto off = testhost::PluginProcess::Start({g_plugin, {}, true, std::chrono::seconds(30)});
  auto on = testhost::PluginProcess::Start({g_plugin,
                                            {{"GF_INSTANCE_OTLP_ADDRESS", collector.address()},
                                             {"GF_INSTANCE_OTLP_SAMPLER_PARAM", "1.000000"}},
                                            true,
                                            std::chrono::seconds(30)});
  if (!off.ok() || !on.ok()) {
    state.SkipWithError("could not start the plug-in");
    return;
  }
  pluginv2::QueryDataRequest req = CallOf(mock);
  const std::string model = std::string("{\"queryText\":\"* | select *\",\"project\":\"bench\",") +
                            "\"logpool\":\"" + d.pool + "\",\"format\":\"" +
                            (d.series ? "time_series" : "table") + "\"}";
  *req.add_queries() = testhost::Query("A", model, kT0 * 1000, (kT0 + 86400) * 1000);

  // One call; its wall seconds, or a negative number on failure.
  auto run = [&](testhost::PluginProcess& plugin, int n) -> double {
    pluginv2::QueryDataResponse resp;
    grpc::ClientContext cc;
    testhost::SetDeadline(cc, std::chrono::seconds(120));
    cc.set_wait_for_ready(true);
    // A sampled caller, as Grafana with tracing on: a fresh trace per call.
    char traceparent[64];
    std::snprintf(traceparent, sizeof traceparent, "00-%032x-00f067aa0ba902b7-01", n + 1);
    cc.AddMetadata("traceparent", traceparent);
    const auto start = std::chrono::steady_clock::now();
    grpc::Status st = plugin.data().QueryData(&cc, req, &resp);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!st.ok() || resp.responses().at("A").error() != "") {
      state.SkipWithError(st.ok() ? resp.responses().at("A").error().c_str()
                                  : st.error_message().c_str());
      return -1;
    }
    return secs;
  };
  // Warm both: code paged in, instances made, pools at size.
  collector.Clear();  // what the previous benchmark's plug-in sent at its end
  for (int i = 0; i < 2; ++i) {
    if (run(**off, i) < 0 || run(**on, i) < 0) return;
  }
  // The warm-up's spans leave with the next scheduled export (within 5 s): wait for them, so that
  // the count below is the measured calls' alone.
  for (int waited = 0; collector.span_count() < 6 && waited < 700; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  collector.Clear();
  double off_s = 0, on_s = 0;
  const ProcessCounts off_start = ReadProcessCounts((*off)->pid());
  const ProcessCounts on_start = ReadProcessCounts((*on)->pid());
  int n = 0;
  for (auto _ : state) {
    // Alternate which goes first, so neither always follows the other's load.
    const bool off_first = n % 2 == 0;
    const double a = run(off_first ? **off : **on, n);
    const double b = run(off_first ? **on : **off, n);
    if (a < 0 || b < 0) break;
    off_s += off_first ? a : b;
    on_s += off_first ? b : a;
    ++n;
  }
  const ProcessCounts off_end = ReadProcessCounts((*off)->pid());
  const ProcessCounts on_end = ReadProcessCounts((*on)->pid());
  // Shutdown exports what is queued (within its bound); count it before the processes end.
  for (auto* p : {&off, &on}) ShutDown(***p);
  const double queries = std::max(n, 1);
  const double spans = static_cast<double>(collector.span_count());
  const double cpu_off = (off_end.cpu_s - off_start.cpu_s) / queries;
  const double cpu_on = (on_end.cpu_s - on_start.cpu_s) / queries;
  state.counters["off_ms"] = off_s / queries * 1e3;
  state.counters["on_ms"] = on_s / queries * 1e3;
  state.counters["on_x_off"] = on_s / off_s;
  state.counters["cpu_on_x_off"] = cpu_off > 0 ? cpu_on / cpu_off : 0;
  state.counters["spans_per_query"] = spans / queries;
  state.counters["cpu_us_per_span"] = spans > 0 ? (cpu_on - cpu_off) / (spans / queries) * 1e6 : 0;
}

void BM_ParseOnly(benchmark::State& state) {
  const Dataset& d = Datasets()[static_cast<size_t>(state.range(0))];
  simdjson::dom::parser parser;
  simdjson::padded_string padded(d.body);
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc)) std::abort();
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(d.body.size()) * state.iterations());
}

void Args(benchmark::internal::Benchmark* b) {
  for (size_t i = 0; i < 6; ++i) b->Arg(static_cast<int64_t>(i));
  b->ArgName("set");
}

BENCHMARK(BM_QueryData)->Apply(Args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseOnly)->Apply(Args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryDataOverLimit)
    ->ArgsProduct({{1, 0}, {1, 0}})
    ->ArgNames({"limited", "declared"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The 1,000- and 100,000-row tables.
BENCHMARK(BM_QueryDataTracing)
    ->Arg(0)
    ->Arg(2)
    ->ArgName("set")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc) {
      g_plugin = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  std::fprintf(stderr, "sets: ");
  for (size_t i = 0; i < Datasets().size(); ++i) {
    std::fprintf(stderr, "%zu=%s (%.1f MB) ", i, Datasets()[i].pool.c_str(),
                 static_cast<double>(Datasets()[i].body.size()) / 1e6);
  }
  std::fprintf(stderr, "\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
