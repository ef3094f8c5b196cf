/*
 * Runs an in-process gRPC trace collector on a loopback port and records the spans exported to it.
 * Each export call takes its outcome from a queue of one-time modes, or from the standing mode
 * when the queue is empty, and only accepted calls add to the stored requests and the span count.
 * Handler threads and readers share that state under one mutex, with a condition variable waking
 * those that wait for spans or for the stop. The address is useful only after a successful start,
 * since the port is chosen then.
 */
#include "testing/collector/mock_collector.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace collector {
namespace {

// Gives two lowercase digits per byte, so a 16-byte trace id becomes 32 characters and an empty
// parent id stays an empty string.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace

// Passes gRPC's calls on to the collector that owns it. The raw pointer relies on the collector
// outliving the server's handlers, which Stop() in the destructor sees to.
class MockCollector::Service final : public otlp::TraceService::Service {
 public:
  explicit Service(MockCollector* owner) : owner_(owner) {}
  grpc::Status Export(grpc::ServerContext* sc, const otlp::ExportTraceServiceRequest* req,
                      otlp::ExportTraceServiceResponse* resp) override {
    return owner_->Export(sc, req, resp);
  }

 private:
  MockCollector* owner_;
};

// Flattens an attribute to text for simple comparison. Doubles get six decimals, so 0.5 reads
// "0.500000"; arrays, maps, bytes and unset values all read "?".
std::string ValueText(const opentelemetry::proto::common::v1::AnyValue& v) {
  using V = opentelemetry::proto::common::v1::AnyValue;
  switch (v.value_case()) {
    case V::kStringValue:
      return v.string_value();
    case V::kIntValue:
      return std::to_string(v.int_value());
    case V::kBoolValue:
      return v.bool_value() ? "true" : "false";
    case V::kDoubleValue:
      return std::to_string(v.double_value());
    default:
      return "?";
  }
}

MockCollector::MockCollector() : service_(std::make_unique<Service>(this)) {}

MockCollector::~MockCollector() { Stop(); }

base::Error MockCollector::Start() {
  grpc::ServerBuilder builder;
  // Port 0 lets the system pick a free port, and BuildAndStart stores the chosen one in port_.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
  if (!server_ || port_ <= 0) return base::MakeError("mock collector: could not listen");
  return {};
}

// Sets stopping_ first so that hanging exports return, and releases the mutex before waiting for
// the server, because those handlers need it to finish. A second call finds server_ empty and does
// nothing more, so the destructor may follow an explicit stop.
void MockCollector::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  if (server_) {
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    server_->Wait();
    server_.reset();
  }
}

std::string MockCollector::address() const { return "127.0.0.1:" + std::to_string(port_); }

void MockCollector::SetMode(Mode mode) {
  std::lock_guard<std::mutex> lock(mu_);
  mode_ = mode;
}

void MockCollector::Push(Mode mode) {
  std::lock_guard<std::mutex> lock(mu_);
  pushed_.push_back(mode);
}

grpc::Status MockCollector::Export(grpc::ServerContext* sc,
                                   const otlp::ExportTraceServiceRequest* req,
                                   otlp::ExportTraceServiceResponse* resp) {
  std::unique_lock<std::mutex> lock(mu_);
  // Counts every call that arrives, including those then refused or left hanging.
  ++calls_;
  Mode mode = mode_;
  if (!pushed_.empty()) {
    mode = pushed_.front();
    pushed_.pop_front();
  }
  cv_.notify_all();
  switch (mode) {
    case Mode::kUnavailable:
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, "collector unavailable");
    // A client's cancellation does not signal cv_, so the loop wakes every 10 ms to look for it.
    // The wait releases the mutex, letting other exports and readers go on meanwhile.
    case Mode::kHang:
      while (!stopping_ && !sc->IsCancelled()) cv_.wait_for(lock, std::chrono::milliseconds(10));
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, "collector stopped");
    // Answers OK but reports every span as rejected: scopes of 3 and 2 spans give 5. Nothing is
    // stored or added to span_count_.
    case Mode::kReject: {
      int64_t n = 0;
      for (const auto& rs : req->resource_spans()) {
        for (const auto& ss : rs.scope_spans()) n += ss.spans_size();
      }
      resp->mutable_partial_success()->set_rejected_spans(n);
      resp->mutable_partial_success()->set_error_message("spans refused");
      return grpc::Status::OK;
    }
    case Mode::kAccept:
      break;
  }
  // With keep_ off the spans are still counted below, so span_count() can exceed what Spans()
  // returns.
  if (keep_) requests_.push_back(*req);
  for (const auto& rs : req->resource_spans()) {
    for (const auto& ss : rs.scope_spans()) span_count_ += static_cast<size_t>(ss.spans_size());
  }
  cv_.notify_all();
  return grpc::Status::OK;
}

void MockCollector::KeepRequests(bool keep) {
  std::lock_guard<std::mutex> lock(mu_);
  keep_ = keep;
}

size_t MockCollector::span_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return span_count_;
}

int MockCollector::calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<otlp::ExportTraceServiceRequest> MockCollector::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// Works on the copy from Requests(), so the mutex is not held while converting. If an attribute
// key repeats, its last value wins.
std::vector<RecordedSpan> MockCollector::Spans() const {
  std::vector<RecordedSpan> out;
  for (const auto& req : Requests()) {
    for (const auto& rs : req.resource_spans()) {
      std::map<std::string, std::string> resource;
      for (const auto& kv : rs.resource().attributes()) resource[kv.key()] = ValueText(kv.value());
      for (const auto& ss : rs.scope_spans()) {
        for (const auto& span : ss.spans()) {
          RecordedSpan r;
          r.span = span;
          r.scope_name = ss.scope().name();
          r.scope_version = ss.scope().version();
          r.resource = resource;
          for (const auto& kv : span.attributes()) r.attributes[kv.key()] = ValueText(kv.value());
          r.trace_id = Hex(span.trace_id());
          r.span_id = Hex(span.span_id());
          r.parent_span_id = Hex(span.parent_span_id());
          out.push_back(std::move(r));
        }
      }
    }
  }
  return out;
}

std::vector<RecordedSpan> MockCollector::WaitForSpans(size_t n,
                                                      std::chrono::milliseconds timeout) const {
  {
    // The inner scope must end before Spans(), which locks the same non-recursive mutex. A timeout
    // is not reported: the caller gets whatever is stored by then and must check the size.
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return span_count_ >= n; });
  }
  return Spans();
}

// Resets the recorded data only; the standing mode, queued modes and keep_ stay as set.
void MockCollector::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
  span_count_ = 0;
  calls_ = 0;
}

// Binds a system-chosen port, reads its number and closes the socket without ever listening, so
// connections there are refused unless something else takes the port. If a socket step fails, the
// port in the result is 0.
std::string MockCollector::ClosedAddress() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return "127.0.0.1:" + std::to_string(port);
}

}  // namespace collector
