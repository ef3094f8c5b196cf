// bench/shipping_bench.cc
//
// Ships 1,000,000 small logs (a time and two contents) through one shipping worker, LZ4 on, to
// the mock intake on loopback, which checks the signature, decodes the frame and the protobuf of
// every batch. BM_EncodeLz4 encodes and compresses the same logs in the same batches alone.
// Read BM_Ship's "x_encode_lz4" counter: its best wall time of three as a multiple of
// BM_EncodeLz4's best from the same run (goal: at most 2). The intake runs in this process and
// shares the machine's cores.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "sdk/orva/options.h"
#include "sdk/orva/shipping/lz4.h"
#include "sdk/orva/shipping/worker.h"
#include "sdk/orva/stat.h"
#include "testing/mockorva/intake.h"

namespace {

constexpr int kLogs = 1000000;
constexpr int kPerPut = 100;  // logs per PutLogs call

double g_baselineSeconds = 0;
double g_baselineCpu = 0;

// CPU time of the whole process (every thread, the intake's included).
double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One PutLogs call's worth of small logs.
orva::LogGroup SmallLogs(int first) {
  orva::LogGroup g;
  g.set_project("bench");
  g.set_pool("access");
  g.set_source("10.0.0.1");
  for (int i = first; i < first + kPerPut; ++i) {
    orva::Log* log = g.add_logs();
    log->set_time(1700000000 + i / 1000);
    orva::Log_Content* level = log->add_contents();
    level->set_key("level");
    level->set_value(i % 10 == 0 ? "warn" : "info");
    orva::Log_Content* msg = log->add_contents();
    msg->set_key("msg");
    msg->set_value("request " + std::to_string(i) + " served in " + std::to_string(i % 97) + " ms");
  }
  return g;
}

class SilentLogger : public orva::Logger {
 public:
  void Logv(orva::LogLevel, const char*, va_list) override {}
};

void BM_EncodeLz4(benchmark::State& state) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = ProcessCpuSeconds();
    size_t bytes = 0;
    orva::LogGroupList batch;
    int inBatch = 0;
    const auto ship = [&] {
      std::string encoded;
      batch.SerializeToString(&encoded);
      auto frame = orva::compressLz4(encoded);
      bytes += frame.ok() ? frame->size() : 0;
      batch.Clear();
      inBatch = 0;
    };
    for (int i = 0; i < kLogs; i += kPerPut) {
      orva::LogGroup g = SmallLogs(i);
      orva::LogGroup* target =
          batch.loggrouplist_size() > 0 ? batch.mutable_loggrouplist(0) : batch.add_loggrouplist();
      if (batch.loggrouplist_size() == 1 && !target->has_project()) {
        target->set_project(g.project());
        target->set_pool(g.pool());
        target->set_source(g.source());
      }
      for (orva::Log& log : *g.mutable_logs()) {
        target->add_logs()->Swap(&log);
        if (++inBatch >= orva::kMaxBufferLogs) {
          ship();
          target = batch.add_loggrouplist();
          target->set_project(g.project());
          target->set_pool(g.pool());
          target->set_source(g.source());
        }
      }
    }
    if (inBatch > 0) ship();
    benchmark::DoNotOptimize(bytes);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (g_baselineSeconds == 0 || s < g_baselineSeconds) g_baselineSeconds = s;
    const double c = ProcessCpuSeconds() - c0;
    if (g_baselineCpu == 0 || c < g_baselineCpu) g_baselineCpu = c;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLogs);
}
BENCHMARK(BM_EncodeLz4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Ship(benchmark::State& state) {
  mockorva::Intake intake("bench-id", "bench-secret");
  intake.SetKeepRequests(false);
  httplib::Server server;
  intake.Register(server);
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });

  auto options = std::make_shared<orva::ClientOptions>();
  options->AccessKey = "bench-id";
  options->SecretKey = "bench-secret";
  options->Endpoint = "http://127.0.0.1:" + std::to_string(port);
  options->CompressMethod = "lz4";
  options->Logger = std::make_shared<SilentLogger>();
  options->init();

  double seconds = 0;
  double cpu = 0;
  for (auto _ : state) {
    auto stat = orva::newStat();
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = ProcessCpuSeconds();
    auto w = orva::newWorker(options, stat);
    for (int i = 0; i < kLogs; i += kPerPut) {
      if (!w->PutLogs(SmallLogs(i)).ok()) state.SkipWithError("PutLogs failed");
    }
    w->Flush(true);
    w->Stop();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (seconds == 0 || s < seconds) seconds = s;
    const double c = ProcessCpuSeconds() - c0;
    if (cpu == 0 || c < cpu) cpu = c;
    if (stat->SentLogs.load() != kLogs) state.SkipWithError("not every log was accepted");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLogs);
  if (g_baselineSeconds > 0) state.counters["x_encode_lz4"] = seconds / g_baselineSeconds;
  if (g_baselineCpu > 0) state.counters["cpu_x_encode_lz4"] = cpu / g_baselineCpu;

  server.stop();
  serving.join();
}
BENCHMARK(BM_Ship)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
