// testing/collector/mock_collector.h
//
// MockCollector: a trace collector for tests and benchmarks, a gRPC server of the OTLP trace
// intake (opentelemetry.proto.collector.trace.v1.TraceService/Export) on 127.0.0.1 that records
// every request it accepts. It never listens on, or talks to, any other address.
//
// How it answers is set with SetMode (every later call) or Push (the next call only):
//   kAccept       OK, an empty reply; the request is recorded
//   kUnavailable  UNAVAILABLE "collector unavailable"; nothing recorded
//   kHang         no answer until the caller gives up (deadline, cancel) or the collector stops
//   kReject       OK with a partial success naming every span rejected; nothing recorded
// A collector that is closed is a port with nothing listening: ClosedAddress().
//
//   testing::MockCollector collector;
//   ASSERT_THAT(collector.Start(), base::IsOk());
//   env["GF_INSTANCE_OTLP_ADDRESS"] = collector.address();
//   ...
//   auto spans = collector.WaitForSpans(3, std::chrono::seconds(10));
//
// Thread safety: every member may be used from any thread while the server runs.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "host/proto/otlp_trace_service.grpc.pb.h"

namespace collector {

namespace otlp = opentelemetry::proto::collector::trace::v1;

// One exported span with what the request said of its origin, attributes flattened to text.
struct RecordedSpan {
  opentelemetry::proto::trace::v1::Span span;
  std::string scope_name;
  std::string scope_version;
  std::map<std::string, std::string> resource;    // string attributes of the resource
  std::map<std::string, std::string> attributes;  // the span's, each value as text
  std::string trace_id;                           // hex
  std::string span_id;                            // hex
  std::string parent_span_id;                     // hex, "" for a root span
};

class MockCollector {
 public:
  enum class Mode { kAccept, kUnavailable, kHang, kReject };

  MockCollector();
  ~MockCollector();  // Stop()
  MockCollector(const MockCollector&) = delete;
  MockCollector& operator=(const MockCollector&) = delete;

  base::Error Start();
  // Answers hanging calls and stops serving.
  void Stop();
  // "127.0.0.1:PORT"
  std::string address() const;

  void SetMode(Mode mode);
  void Push(Mode mode);
  // Whether accepted requests are kept (Requests, Spans) or only counted (span_count); kept
  // unless told otherwise. Benchmarks measure the sender, not the mock's copies.
  void KeepRequests(bool keep);

  // Export calls received (every mode) and requests recorded (accepted).
  int calls() const;
  std::vector<otlp::ExportTraceServiceRequest> Requests() const;
  // Spans accepted so far (kept or not).
  size_t span_count() const;
  std::vector<RecordedSpan> Spans() const;
  // The spans once at least `n` have arrived, or those that did within `timeout`.
  std::vector<RecordedSpan> WaitForSpans(size_t n, std::chrono::milliseconds timeout) const;
  void Clear();

  // An address with nothing listening (a port that was free a moment ago).
  static std::string ClosedAddress();

 private:
  class Service;
  grpc::Status Export(grpc::ServerContext* sc, const otlp::ExportTraceServiceRequest* req,
                      otlp::ExportTraceServiceResponse* resp);

  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Mode mode_ = Mode::kAccept;                              // guarded by mu_
  std::deque<Mode> pushed_;                                // guarded by mu_
  int calls_ = 0;                                          // guarded by mu_
  bool stopping_ = false;                                  // guarded by mu_
  bool keep_ = true;                                       // guarded by mu_
  std::vector<otlp::ExportTraceServiceRequest> requests_;  // guarded by mu_
  size_t span_count_ = 0;                                  // guarded by mu_
};

// Text of an attribute value (ints in decimal, bools as true/false).
std::string ValueText(const opentelemetry::proto::common::v1::AnyValue& v);

}  // namespace collector
