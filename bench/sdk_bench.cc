// The client library's hot paths, each against a baseline measured in the same run:
//
//  - A GetLogs answer of 100,000 log records of 10 members (numbers, texts, a boolean, a null).
//    BM_ScanBaseline pads the body and walks every member once with simdjson's on-demand API,
//    touching each key and raw value: the least any reader of this body does. BM_DecodeRecords
//    builds LogInfoResp::Logs (every cell a JsonValue); BM_DecodeVisitor hands the records to a
//    LogRecordVisitor that does what the baseline does. Divide each by BM_ScanBaseline.
//  - BM_SignV4 signs a 1 KiB gateway request (key derivation, canonical request, four HMACs and
//    two hashes); BM_HashBodyBaseline hashes the same body once with SHA-256.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "sdk/orva/admin_client.h"
#include "sdk/orva/decode.h"
#include "sdk/orva/records_json.h"
#include "sdk/orva/sign.h"

namespace {

constexpr int kRows = 100000;

const std::string& Body() {
  static const std::string* body = [] {
    static const char* kLevels[] = {"debug", "info", "warn", "error"};
    static const char* kHosts[] = {"web-1", "web-2", "db-1", "cache-1", "queue-1"};
    auto* s = new std::string("{\"Total\":100000,\"Count\":100000,\"HasSql\":false,\"Logs\":[");
    char buf[512];
    for (int i = 0; i < kRows; ++i) {
      std::snprintf(buf, sizeof buf,
                    "%s{\"__time__\":%d,\"level\":\"%s\",\"host\":\"%s\",\"status\":%d,"
                    "\"latency\":%d.%02d,\"bytes\":%d,\"path\":\"/api/v1/items/%d\","
                    "\"ok\":%s,\"trace\":null,\"message\":\"request %d served in time\"}",
                    i ? "," : "", 1700000000 + i, kLevels[i % 4], kHosts[i % 5],
                    200 + (i % 7 == 0 ? 300 : 0), i % 900, i % 100, 512 + i % 4096, i % 1000,
                    i % 9 ? "true" : "false", i);
      *s += buf;
    }
    *s += "],\"Keys\":null,\"Histogram\":null,\"KeyValues\":null,\"Aggregations\":null}";
    return s;
  }();
  return *body;
}

void BM_ScanBaseline(benchmark::State& state) {
  const std::string& body = Body();
  for (auto _ : state) {
    simdjson::padded_string padded(body);
    orva::json::ParserLease parser;
    simdjson::ondemand::document doc = parser->iterate(padded);
    size_t touched = 0;
    for (auto field : doc.get_object()) {
      std::string_view key = field.unescaped_key();
      if (key != "Logs") continue;
      for (auto rec : field.value().get_array()) {
        for (auto member : rec.get_object()) {
          std::string_view k = member.unescaped_key();
          std::string_view raw = member.value().raw_json_token();
          touched += k.size() + raw.size();
        }
      }
    }
    benchmark::DoNotOptimize(touched);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ScanBaseline)->Unit(benchmark::kMillisecond);

void BM_DecodeRecords(benchmark::State& state) {
  const std::string& body = Body();
  for (auto _ : state) {
    simdjson::padded_string padded = orva::json::prepareBody(body);
    orva::LogInfoResp resp;
    base::Error err = orva::decodeJson(padded, resp);
    if (!err.ok() || resp.Logs.size() != kRows) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(resp);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeRecords)->Unit(benchmark::kMillisecond);

struct Touch : orva::LogRecordVisitor {
  size_t touched = 0;
  base::Error OnRecord(simdjson::ondemand::object& record) override {
    for (auto member : record) {
      std::string_view k = member.unescaped_key();
      std::string_view raw = member.value().raw_json_token();
      touched += k.size() + raw.size();
    }
    return {};
  }
};

void BM_DecodeVisitor(benchmark::State& state) {
  const std::string& body = Body();
  for (auto _ : state) {
    simdjson::padded_string padded = orva::json::prepareBody(body);
    orva::LogInfoResp resp;
    Touch visitor;
    base::Error err = orva::decodeJson(padded, resp, &visitor);
    if (!err.ok() || resp.Count != kRows) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(visitor.touched);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeVisitor)->Unit(benchmark::kMillisecond);

orva::Request SampleRequest() {
  orva::Request req;
  req.method = "POST";
  req.url = "https://orva-api.example.com?Action=GetLogs&Version=2020-07-31";
  req.body = std::string(1024, 'x');
  req.header.Set("Content-Type", "application/json");
  req.header.Set("X-ZAV-REQUEST-ID", "6f1c7a52-8f0e-4c1e-9d6a-0c8f3b2a1e55");
  req.header.Set("Accept", "application/json");
  req.header.Set("Content-MD5", "1");
  return req;
}

void BM_HashBodyBaseline(benchmark::State& state) {
  orva::Request req = SampleRequest();
  for (auto _ : state) benchmark::DoNotOptimize(orva::sigv4::sha256Hex(req.body));
}
BENCHMARK(BM_HashBodyBaseline);

void BM_SignV4(benchmark::State& state) {
  auto creds = credentials::NewStaticCredentials("AKID", "SECRET", "");
  const orva::Request base = SampleRequest();
  for (auto _ : state) {
    orva::Request req = base;
    base::Error err = orva::signatureV4(*creds, req);
    if (!err.ok()) state.SkipWithError("sign failed");
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_SignV4);

}  // namespace

BENCHMARK_MAIN();
