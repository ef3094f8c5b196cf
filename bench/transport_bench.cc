// What the data source's transport costs over a network: the plug-in's calls, made in-process on
// plugin::Datasource, against the mock Orva service over HTTPS behind a delay proxy on loopback
// that delivers every chunk 10 ms after it was read, so a round trip (RTT) costs 20 ms. Each
// benchmark runs in two modes, side by side:
//   kept    the default TransportOptions: one transport per instance, shared by all its calls
//           (connections and TLS sessions kept), the queries of a call run at once
//   before  TransportOptions{shared=false, maxConcurrentQueries=1}: a fresh transport per
//           client, the queries one after another
//
// Reported per benchmark, from the wall time of each measured call (means of 20; the time column
// is the same mean):
//   BM_FirstQuery  a new instance per iteration (made and called: timed), one QueryData call with
//                  one table query: first_rtt, first_ms; conns: connections opened per call;
//                  first_net_rtt: first_rtt plus one RTT per connection opened, see below
//   BM_Following   one warmed instance; per iteration a one-query call (the iteration's time:
//                  one_rtt, one_ms), a four-query call (four_rtt, four_ms, four_x_one =
//                  four_ms / one_ms), and the one-query call straight to the mock, without the
//                  proxy, on a warmed instance of the default options: the service's own time
//                  (service_ms), so excess_ms = one_ms - service_ms, excess_rtt = excess_ms / RTT;
//                  conns: connections opened per iteration (its 1 + 4 queries through the proxy)
//   BM_Health      one warmed instance, one CheckHealth per iteration: health_rtt, health_ms, conns
//
// The TCP handshake with the proxy costs nothing (the kernel completes it before the proxy
// accepts), so a new connection costs its TLS handshake here, one RTT less than on a network:
// first_net_rtt adds that RTT back for each connection the call opened.
//
// After the benchmarks a summary tells, per mode, which goals hold:
//   following query   one_ms <= 1.3 RTT + service_ms + 3 ms
//   four-query call   four_ms <= 1.3 x one_ms
//   first query       first_rtt <= 3.3 RTT (and the same for first_net_rtt)
//
//   transport_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/server/handler.h"
#include "host/server/logger.h"
#include "host/server/types.h"
#include "pkg/plugin/datasource.h"
#include "testing/delayproxy/delay_proxy.h"
#include "testing/mockorva/mock_orva.h"
#include "testing/mockorva/test_pki.h"

namespace {

constexpr char kKeyId[] = "bench-key-id";
constexpr char kSecret[] = "bench-key-secret";
constexpr std::chrono::milliseconds kOneWay{10};
constexpr double kRttSeconds = 2 * kOneWay.count() / 1e3;
constexpr int kIterations = 20;
// A project and log pool of the mock's built-in sample: a few small records, so that the
// service's own time is small beside the round trips.
constexpr char kModel[] =
    R"({"queryText":"*","project":"demo-project","logpool":"app-logs","format":"table"})";

enum class Mode { kKept, kBefore };

const char* ModeName(Mode mode) { return mode == Mode::kKept ? "kept" : "before"; }

// The mock service over HTTPS and the delay proxy in front of it, for the whole run.
struct Service {
  std::string dir;  // the test PKI's files
  mockorva::TestPki pki;
  std::unique_ptr<mockorva::MockOrva> mock;
  std::unique_ptr<delayproxy::DelayProxy> proxy;

  std::string ProxiedURL() const { return "https://127.0.0.1:" + std::to_string(proxy->port()); }
  std::string DirectURL() const { return mock->DirectEndpoint(); }
};

[[noreturn]] void Die(const std::string& what, const base::Error& err) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), err.ToString().c_str());
  std::exit(1);
}

Service& TheService() {
  static Service* s = [] {
    auto* svc = new Service();
    char tmpl[] = "/tmp/transport_bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) Die("mkdtemp", base::MakeError(std::strerror(errno)));
    svc->dir = tmpl;
    base::Result<mockorva::TestPki> pki = mockorva::MakeTestPki(svc->dir);
    if (!pki.ok()) Die("test PKI", pki.error());
    svc->pki = *pki;
    mockorva::Config config;
    config.accessKeyId = kKeyId;
    config.accessKeySecret = kSecret;
    config.tlsCertFile = svc->pki.serverCert;
    config.tlsKeyFile = svc->pki.serverKey;
    svc->mock = std::make_unique<mockorva::MockOrva>(config);
    if (base::Error err = svc->mock->Start(); !err.ok()) Die("mock", err);
    svc->proxy = std::make_unique<delayproxy::DelayProxy>(svc->mock->port(), kOneWay);
    if (base::Error err = svc->proxy->Start(); !err.ok()) Die("delay proxy", err);
    return svc;
  }();
  return *s;
}

void StopService() {
  Service& s = TheService();
  s.proxy->Stop();
  s.mock->Stop();
  std::error_code ignored;
  std::filesystem::remove_all(s.dir, ignored);
}

host::Logger& Quiet() {
  static host::Logger* logger = new host::Logger([](std::string_view) {}, host::LogLevel::kError);
  return *logger;
}

host::DataSourceInstanceSettings Settings(const std::string& url) {
  host::DataSourceInstanceSettings s;
  s.id = 1;
  s.uid = "bench-uid";
  s.name = "bench";
  s.url = url;
  s.json_data = "{}";
  s.decrypted_secure_json_data = {{"accessKeyId", kKeyId}, {"accessKeySecret", kSecret}};
  return s;
}

plugin::TransportOptions Options(Mode mode) {
  plugin::TransportOptions o;
  o.http.caFile = TheService().pki.caCert;
  if (mode == Mode::kBefore) {
    o.shared = false;
    o.maxConcurrentQueries = 1;
  }
  return o;
}

std::unique_ptr<plugin::Datasource> NewInstance(const std::string& url, Mode mode) {
  base::Result<std::unique_ptr<plugin::Datasource>> ds =
      plugin::NewDatasource(host::Context(), Settings(url), Quiet(), Options(mode));
  if (!ds.ok()) Die("NewDatasource", ds.error());
  return std::move(*ds);
}

// One QueryData call of `n` table queries ("A", "B", ...) over the last hour.
host::QueryDataRequest QueryRequest(const std::string& url, int n) {
  host::QueryDataRequest req;
  req.plugin_context.plugin_id = "bench";
  req.plugin_context.data_source_instance_settings = Settings(url);
  const int64_t now = static_cast<int64_t>(std::time(nullptr)) * 1000;
  for (int i = 0; i < n; ++i) {
    host::DataQuery q;
    q.ref_id = std::string(1, static_cast<char>('A' + i));
    q.json = kModel;
    q.interval_ms = 60 * 1000;
    q.max_data_points = 1000;
    q.time_range = {now - 3600 * 1000, now + 1000};
    req.queries.push_back(std::move(q));
  }
  return req;
}

host::CheckHealthRequest HealthRequest(const std::string& url) {
  host::CheckHealthRequest req;
  req.plugin_context.plugin_id = "bench";
  req.plugin_context.data_source_instance_settings = Settings(url);
  return req;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// One call; its wall seconds, or a negative number after reporting the failure on `state`.
double TimedQuery(benchmark::State& state, plugin::Datasource& ds,
                  const host::QueryDataRequest& req) {
  const auto start = std::chrono::steady_clock::now();
  base::Result<host::QueryDataResponse> resp = ds.QueryData(host::Context(), req);
  const double secs = Seconds(std::chrono::steady_clock::now() - start);
  if (!resp.ok()) {
    state.SkipWithError(resp.error().ToString().c_str());
    return -1;
  }
  for (const host::DataQuery& q : req.queries) {
    auto it = resp->responses.find(q.ref_id);
    if (it == resp->responses.end() || !it->second.error.empty() || it->second.frames.empty()) {
      state.SkipWithError(it == resp->responses.end() ? "a query without an answer"
                                                      : it->second.error.c_str());
      return -1;
    }
  }
  benchmark::DoNotOptimize(resp);
  return secs;
}

double TimedHealth(benchmark::State& state, plugin::Datasource& ds,
                   const host::CheckHealthRequest& req) {
  const auto start = std::chrono::steady_clock::now();
  base::Result<host::CheckHealthResult> result = ds.CheckHealth(host::Context(), req);
  const double secs = Seconds(std::chrono::steady_clock::now() - start);
  if (!result.ok() || result->status != host::HealthStatus::kOk) {
    state.SkipWithError(result.ok() ? result->message.c_str() : result.error().ToString().c_str());
    return -1;
  }
  return secs;
}

// The figures of this run, for the summary: "<mode>/<name>" -> value.
std::map<std::string, double>& Figures() {
  static auto* figures = new std::map<std::string, double>();
  return *figures;
}

void Report(benchmark::State& state, Mode mode, const std::string& name, double value) {
  state.counters[name] = value;
  Figures()[std::string(ModeName(mode)) + "/" + name] = value;
}

void BM_FirstQuery(benchmark::State& state, Mode mode) {
  Service& svc = TheService();
  const host::QueryDataRequest req = QueryRequest(svc.ProxiedURL(), 1);
  {  // code paged in, the CA file read once, as a plug-in that has answered before
    auto ds = NewInstance(svc.ProxiedURL(), mode);
    if (TimedQuery(state, *ds, req) < 0) return;
    ds->Dispose();
  }
  const int64_t conns = svc.proxy->connections();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto ds = NewInstance(svc.ProxiedURL(), mode);
    const double made = Seconds(std::chrono::steady_clock::now() - start);
    const double query = TimedQuery(state, *ds, req);
    if (query < 0) break;
    state.SetIterationTime(made + query);
    total += made + query;
    ds->Dispose();
    ds.reset();  // not timed: the instance closes its connections
  }
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  Report(state, mode, "first_rtt", total / n / kRttSeconds);
  Report(state, mode, "first_ms", total / n * 1e3);
  const double opened = static_cast<double>(svc.proxy->connections() - conns) / n;
  state.counters["conns"] = opened;
  Report(state, mode, "first_net_rtt", total / n / kRttSeconds + opened);
}

void BM_Following(benchmark::State& state, Mode mode) {
  Service& svc = TheService();
  const host::QueryDataRequest one = QueryRequest(svc.ProxiedURL(), 1);
  const host::QueryDataRequest four = QueryRequest(svc.ProxiedURL(), 4);
  const host::QueryDataRequest direct = QueryRequest(svc.DirectURL(), 1);
  auto ds = NewInstance(svc.ProxiedURL(), mode);
  auto service = NewInstance(svc.DirectURL(), Mode::kKept);
  // Warm: each instance has made one call of each kind.
  if (TimedQuery(state, *ds, one) < 0 || TimedQuery(state, *ds, four) < 0 ||
      TimedQuery(state, *service, direct) < 0) {
    return;
  }
  const int64_t conns = svc.proxy->connections();
  double oneTotal = 0, fourTotal = 0, serviceTotal = 0;
  for (auto _ : state) {
    const double a = TimedQuery(state, *ds, one);
    const double b = a < 0 ? -1 : TimedQuery(state, *ds, four);
    const double c = b < 0 ? -1 : TimedQuery(state, *service, direct);
    if (c < 0) break;
    state.SetIterationTime(a);
    oneTotal += a, fourTotal += b, serviceTotal += c;
  }
  ds->Dispose();
  service->Dispose();
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  const double oneMs = oneTotal / n * 1e3, fourMs = fourTotal / n * 1e3;
  const double serviceMs = serviceTotal / n * 1e3;
  Report(state, mode, "one_rtt", oneMs / 1e3 / kRttSeconds);
  Report(state, mode, "one_ms", oneMs);
  Report(state, mode, "four_rtt", fourMs / 1e3 / kRttSeconds);
  Report(state, mode, "four_ms", fourMs);
  Report(state, mode, "four_x_one", fourMs / oneMs);
  Report(state, mode, "service_ms", serviceMs);
  Report(state, mode, "excess_ms", oneMs - serviceMs);
  Report(state, mode, "excess_rtt", (oneMs - serviceMs) / 1e3 / kRttSeconds);
  // Both calls of an iteration: 1 + 4 queries.
  state.counters["conns"] = static_cast<double>(svc.proxy->connections() - conns) / n;
}

void BM_Health(benchmark::State& state, Mode mode) {
  Service& svc = TheService();
  const host::CheckHealthRequest req = HealthRequest(svc.ProxiedURL());
  auto ds = NewInstance(svc.ProxiedURL(), mode);
  if (TimedHealth(state, *ds, req) < 0) return;
  const int64_t conns = svc.proxy->connections();
  double total = 0;
  for (auto _ : state) {
    const double secs = TimedHealth(state, *ds, req);
    if (secs < 0) break;
    state.SetIterationTime(secs);
    total += secs;
  }
  ds->Dispose();
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  Report(state, mode, "health_rtt", total / n / kRttSeconds);
  Report(state, mode, "health_ms", total / n * 1e3);
  state.counters["conns"] = static_cast<double>(svc.proxy->connections() - conns) / n;
}

void Common(benchmark::internal::Benchmark* b) {
  b->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_FirstQuery, kept, Mode::kKept)->Apply(Common);
BENCHMARK_CAPTURE(BM_FirstQuery, before, Mode::kBefore)->Apply(Common);
BENCHMARK_CAPTURE(BM_Following, kept, Mode::kKept)->Apply(Common);
BENCHMARK_CAPTURE(BM_Following, before, Mode::kBefore)->Apply(Common);
BENCHMARK_CAPTURE(BM_Health, kept, Mode::kKept)->Apply(Common);
BENCHMARK_CAPTURE(BM_Health, before, Mode::kBefore)->Apply(Common);

using Named = std::map<std::string, double>;

// One goal of one mode, when its figures were measured in this run; whether it was printed.
bool PrintGoal(Mode mode, const char* goal, const std::vector<std::string>& needs,
               double (*value)(const Named&), double (*bound)(const Named&), const char* unit) {
  Named f;
  for (const std::string& name : needs) {
    auto it = Figures().find(std::string(ModeName(mode)) + "/" + name);
    if (it == Figures().end()) return false;
    f[name] = it->second;
  }
  const double v = value(f), b = bound(f);
  std::printf("  %-6s  %-54s %8.2f %-3s <= %8.2f %-3s  %s\n", ModeName(mode), goal, v, unit, b,
              unit, v <= b ? "holds" : "MISSED");
  return true;
}

// The goals are the kept transport's; the lines of `before` show where calls stood without it.
void PrintGoals() {
  std::printf("\ngoals (RTT = %.0f ms; means of %d calls):\n", kRttSeconds * 1e3, kIterations);
  int printed = 0;
  for (Mode mode : {Mode::kKept, Mode::kBefore}) {
    printed += PrintGoal(
        mode, "following query <= 1.3 RTT + service time + 3 ms", {"one_ms", "service_ms"},
        [](const Named& f) { return f.at("one_ms"); },
        [](const Named& f) { return 1.3 * kRttSeconds * 1e3 + f.at("service_ms") + 3; }, "ms");
    printed += PrintGoal(
        mode, "four-query call <= 1.3 x one-query call", {"four_ms", "one_ms"},
        [](const Named& f) { return f.at("four_ms"); },
        [](const Named& f) { return 1.3 * f.at("one_ms"); }, "ms");
    printed += PrintGoal(
        mode, "first query <= 3.3 RTT", {"first_rtt"},
        [](const Named& f) { return f.at("first_rtt"); }, [](const Named&) { return 3.3; }, "RTT");
    printed += PrintGoal(
        mode, "  the same with a TCP handshake per connection", {"first_net_rtt"},
        [](const Named& f) { return f.at("first_net_rtt"); }, [](const Named&) { return 3.3; },
        "RTT");
  }
  if (printed == 0) std::printf("  none measured (BM_FirstQuery and BM_Following give them)\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TheService();
  benchmark::RunSpecifiedBenchmarks();
  PrintGoals();
  StopService();
  benchmark::Shutdown();
  return 0;
}
