// bench/tracing_bench.cc
//
// What tracing costs per exported span, in CPU time of this process:
//   BM_CallSpans     the call path: the three spans of one query call (the SERVER span, its
//                    sdk.queryData child and one "HTTP Outgoing Request"), started with the
//                    attributes the plug-in gives them, ended into the batch processor, whose
//                    exporter takes the batches and drops them (the processor's thread counts)
//   BM_EncodeBatch   a batch of 512 such spans encoded into the export request and serialised:
//                    the baseline of the export
//   BM_ExportBatch   the same batch sent by the OTLP exporter to the mock collector on loopback,
//                    which runs in this process, decodes every request and counts its spans (its
//                    CPU counts too: an upper bound of the exporter's)
// Counters: cpu_ns_per_span (process CPU per span), and for BM_ExportBatch x_encode, its CPU per
// span as a multiple of BM_EncodeBatch's from the same run.
#include <benchmark/benchmark.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "host/tracing/batch.h"
#include "host/tracing/otlp.h"
#include "host/tracing/span.h"
#include "host/tracing/tracing.h"
#include "testing/collector/mock_collector.h"

namespace {

namespace tracing = host::tracing;

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

class DroppingExporter final : public tracing::SpanExporter {
 public:
  base::Error Export(const std::vector<tracing::SpanData>&, tracing::Clock::time_point) override {
    return {};
  }
  void Limit(tracing::Clock::time_point) override {}
  void Cancel() override {}
};

// The spans of one query call, as the serving layer and the call's transport make them.
void OneCall(const tracing::Tracer& tracer, const tracing::SpanContext& caller) {
  tracing::Span server = tracer.Start("pluginv2.Data/QueryData", tracing::SpanKind::kServer,
                                      tracing::Scope::kGrpcServer, caller, true);
  server.SetAttribute("rpc.method", "pluginv2.Data/QueryData");
  server.SetAttribute("rpc.system.name", "grpc");
  server.SetAttribute("server.address", "/tmp/plugin2713838457");
  server.SetAttribute("pyroscope.profile.id", tracing::ToHex(server.context().span_id));
  tracing::Span sdk = tracer.Start("sdk.queryData", tracing::SpanKind::kInternal,
                                   tracing::Scope::kPlugin, server.context());
  sdk.SetAttribute("plugin_id", "zavorva-dsapp-datasource");
  sdk.SetAttribute("org_id", int64_t{1});
  sdk.SetAttribute("datasource_name", "Orva logs");
  sdk.SetAttribute("datasource_uid", "P8E80F9AEF21F6940");
  sdk.SetAttribute("user", "admin");
  {
    tracing::Span http = tracer.Start("HTTP Outgoing Request", tracing::SpanKind::kClient,
                                      tracing::Scope::kPlugin, sdk.context());
    http.SetAttribute("datasource_name", "Orva logs");
    http.SetAttribute("datasource_uid", "P8E80F9AEF21F6940");
    http.SetAttribute("datasource_type", "zavorva-dsapp-datasource");
    benchmark::DoNotOptimize(tracing::FormatTraceparent(http.context()));
    http.SetAttribute("http.url", "http://orva.example.com:8080/GetLogs");
    http.SetAttribute("http.method", "POST");
    http.SetAttribute("http.status_code", int64_t{200});
    http.SetAttribute("http.content_length", int64_t{123456});
  }
  sdk.SetAttribute("request_status", "ok");
  sdk.SetAttribute("status_source", "plugin");
  sdk.End();
  server.SetAttribute("rpc.response.status_code", "OK");
}

tracing::SpanContext Caller() {
  return *tracing::ParseTraceparent("00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01");
}

// A batch of 512 spans of calls like OneCall's.
std::vector<tracing::SpanData> Batch() {
  struct Keep final : tracing::SpanSink {
    void OnEnd(tracing::SpanData&& s) override { spans.push_back(std::move(s)); }
    std::vector<tracing::SpanData> spans;
  } keep;
  tracing::Tracer tracer(tracing::AlwaysSample(), &keep);
  while (keep.spans.size() < 512) OneCall(tracer, Caller());
  keep.spans.resize(512);
  return std::move(keep.spans);
}

double g_encode_ns_per_span = 0;

void BM_CallSpans(benchmark::State& state) {
  tracing::BatchSpanProcessor processor(std::make_unique<DroppingExporter>(), {});
  tracing::Tracer tracer(tracing::AlwaysSample(), &processor);
  const tracing::SpanContext caller = Caller();
  const double cpu0 = ProcessCpuSeconds();
  for (auto _ : state) OneCall(tracer, caller);
  processor.Shutdown(std::chrono::seconds(10));
  const double spans = 3.0 * static_cast<double>(state.iterations());
  state.counters["cpu_ns_per_span"] = (ProcessCpuSeconds() - cpu0) / spans * 1e9;
  state.counters["dropped"] = static_cast<double>(processor.dropped());
}

void BM_EncodeBatch(benchmark::State& state) {
  const std::vector<tracing::SpanData> batch = Batch();
  const tracing::ExportIdentity id =
      tracing::MakeExportIdentity("zavorva-dsapp-datasource", "1.0.0");
  const double cpu0 = ProcessCpuSeconds();
  for (auto _ : state) {
    // As the exporter does it: the request on an arena.
    google::protobuf::ArenaOptions arena_options;
    arena_options.start_block_size = 64 << 10;
    arena_options.max_block_size = 256 << 10;
    google::protobuf::Arena arena(arena_options);
    auto* req = google::protobuf::Arena::CreateMessage<
        opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest>(&arena);
    tracing::EncodeExportRequest(id, batch, req);
    std::string bytes;
    req->SerializeToString(&bytes);
    benchmark::DoNotOptimize(bytes);
  }
  const double spans = 512.0 * static_cast<double>(state.iterations());
  g_encode_ns_per_span = (ProcessCpuSeconds() - cpu0) / spans * 1e9;
  state.counters["cpu_ns_per_span"] = g_encode_ns_per_span;
}

void BM_ExportBatch(benchmark::State& state) {
  collector::MockCollector mock;
  if (!mock.Start().ok()) {
    state.SkipWithError("mock collector did not start");
    return;
  }
  mock.KeepRequests(false);
  const std::vector<tracing::SpanData> batch = Batch();
  tracing::OtlpOptions options;
  options.address = mock.address();
  tracing::OtlpExporter exporter(tracing::MakeExportIdentity("zavorva-dsapp-datasource", "1.0.0"),
                                 options);
  // The first export connects.
  if (!exporter.Export(batch, tracing::Clock::now() + std::chrono::seconds(10)).ok()) {
    state.SkipWithError("export failed");
    return;
  }
  const double cpu0 = ProcessCpuSeconds();
  for (auto _ : state) {
    base::Error err = exporter.Export(batch, tracing::Clock::now() + std::chrono::seconds(10));
    if (!err.ok()) {
      state.SkipWithError(err.ToString().c_str());
      break;
    }
  }
  const double spans = 512.0 * static_cast<double>(state.iterations());
  const double ns = (ProcessCpuSeconds() - cpu0) / spans * 1e9;
  state.counters["cpu_ns_per_span"] = ns;
  if (g_encode_ns_per_span > 0) state.counters["x_encode"] = ns / g_encode_ns_per_span;
}

BENCHMARK(BM_CallSpans);
BENCHMARK(BM_EncodeBatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExportBatch)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
