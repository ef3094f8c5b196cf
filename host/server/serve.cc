#include "host/server/serve.h"

#include <google/protobuf/stubs/logging.h>
#include <grp.h>
#include <grpc/support/log.h>
#include <grpcpp/ext/health_check_service_server_builder_option.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "host/data/buffer_pool.h"
#include "host/proto/plugin.grpc.pb.h"
#include "host/proto/pluginv2.grpc.pb.h"
#include "host/server/convert.h"
#include "host/server/idle_trim.h"
#include "host/server/instance_manager.h"
#include "host/server/metrics.h"
#include "host/server/telemetry.h"
#include "host/tracing/config.h"
#include "host/tracing/otlp.h"
#include "host/tracing/tracing.h"

namespace host {
namespace {

constexpr std::string_view kCookieKey = "grafana_plugin_type";
constexpr std::string_view kCookieValue = "datasource";
constexpr int kCoreProtocolVersion = 1;
constexpr int kAppProtocolVersion = 2;
constexpr int kMaxReceiveMessageSize = 16 * 1024 * 1024;
// How long running calls get to finish once the host asked us to stop.
constexpr auto kStopGrace = std::chrono::milliseconds(500);
// Once no call has run for this long, the allocator gives its free memory back (and after
// kIdleReleaseDelay, the pools' warm buffers go too).
constexpr auto kIdleTrimDelay = std::chrono::milliseconds(500);
// When the spans still queued must have reached the collector, counted from the host's request
// to stop (the server's stop comes first and may take kStopGrace): well inside the 2 s the host
// waits before it kills the process. The flush gets at least kTraceFlushMin.
constexpr auto kTraceFlushDeadline = std::chrono::milliseconds(1000);
constexpr auto kTraceFlushMin = std::chrono::milliseconds(100);
// The exception type recorded with a call's error (the host framework records its language's
// error type; ours is one type for every error).
constexpr std::string_view kErrorType = "base::Error";

constexpr std::string_view kNotAPluginHost =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// A one-time event: the host asked the process to stop.
class StopSignal {
 public:
  void Notify() {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return stopped_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

// Where the server listens, as the server spans name it: a unix socket's path (no port), or
// TCP's host and port. Published once the server has started, before any call can arrive.
struct ServerAddress {
  std::string address;
  int port = 0;  // 0: none
};

// Everything a call needs, shared by the services.
struct Core {
  InstanceManager& instances;
  Metrics& metrics;
  Logger& logger;
  StopSignal& stop;
  IdleTrimmer& idle;
  const tracing::Tracing* tracing;  // null: tracing off
  std::atomic<const ServerAddress*>& server_address;
};

// The first value of a metadata key the call carried; empty when absent.
std::string_view Metadata(const grpc::ServerContext* sc, std::string_view key) {
  const auto& md = sc->client_metadata();
  auto it = md.find(grpc::string_ref(key.data(), key.size()));
  return it == md.end() ? std::string_view()
                        : std::string_view(it->second.data(), it->second.size());
}

std::string TenantID(const grpc::ServerContext* sc) {
  return std::string(Metadata(sc, "tenantid"));
}

grpc::Status Unknown(const base::Error& err) {
  return grpc::Status(grpc::StatusCode::UNKNOWN, err.ToString());
}

// The gRPC codes whose server span the host framework marks as an error.
bool IsServerError(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::UNKNOWN:
    case grpc::StatusCode::DEADLINE_EXCEEDED:
    case grpc::StatusCode::UNIMPLEMENTED:
    case grpc::StatusCode::INTERNAL:
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::DATA_LOSS:
      return true;
    default:
      return false;
  }
}

// Measures one call and counts it when it ends; with tracing on, the call's spans: the server
// span named after the method (kind SERVER, under the caller's context from the metadata) and,
// for the data-source endpoints, its "sdk.<endpoint>" child, which parents the spans of the
// requests the handler sends. With tracing off, the caller's W3C context is only read, to be
// passed on and logged.
class CallRecord {
 public:
  // `method` is the method path without its leading "/"; `pc` the call's plug-in context (null
  // when the request has none); `sdk_span` whether the endpoint has an "sdk." span.
  CallRecord(Core& core, std::string_view method, std::string_view endpoint,
             const grpc::ServerContext* sc, const pluginv2::PluginContext* pc, bool sdk_span = true)
      : idle_(core.idle),
        core_(core),
        endpoint_(endpoint),
        sc_(sc),
        start_(std::chrono::steady_clock::now()) {
    static const tracing::Propagation kW3COnly = tracing::Propagation::W3COnly();
    const tracing::Propagation& propagation =
        core.tracing != nullptr ? core.tracing->propagation() : kW3COnly;
    tracing::Incoming in =
        tracing::Extract(propagation, {Metadata(sc, "traceparent"), Metadata(sc, "tracestate"),
                                       Metadata(sc, "baggage"), Metadata(sc, "uber-trace-id")});
    telemetry_.endpoint = endpoint;
    telemetry_.tenant_id = TenantID(sc);
    telemetry_.baggage = std::move(in.baggage);
    telemetry_.propagation = &propagation;
    telemetry_.metrics = &core.metrics;
    if (pc != nullptr) {
      telemetry_.plugin_id = pc->pluginid();
      if (pc->has_datasourceinstancesettings()) {
        telemetry_.datasource_name = pc->datasourceinstancesettings().name();
        telemetry_.datasource_uid = pc->datasourceinstancesettings().uid();
      }
    }
    if (core.tracing != nullptr) {
      StartSpans(core.tracing->tracer(), method, in.context, pc, sdk_span);
    } else {
      telemetry_.trace = std::move(in.context);
    }
    if (telemetry_.trace.valid()) telemetry_.trace_id = tracing::ToHex(telemetry_.trace.trace_id);
  }

  ~CallRecord() {
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const bool cancelled = sc_->IsCancelled();
    std::string_view status = failed_ ? "error" : "ok";
    if (cancelled) status = "cancelled";
    core_.metrics.RecordRequest(endpoint_, status, secs);
    core_.metrics.SetActiveInstances(static_cast<int64_t>(core_.instances.size()));
    if (sdk_.recording()) {
      sdk_.SetAttribute("request_status", RequestStatus());
      sdk_.SetAttribute("status_source", downstream_ ? "downstream" : "plugin");
    }
    sdk_.End();
    if (server_.recording()) {
      grpc::StatusCode code = code_;
      if (cancelled && code == grpc::StatusCode::OK) code = grpc::StatusCode::CANCELLED;
      server_.SetAttribute("rpc.response.status_code", tracing::GrpcCodeName(code));
      if (IsServerError(code)) server_.SetStatus(tracing::StatusCode::kError, message_);
    }
  }
  CallRecord(const CallRecord&) = delete;
  CallRecord& operator=(const CallRecord&) = delete;

  // The call's answer: a failure counts in the metrics and, unless the handler's error was
  // recorded already, as the handler's error.
  grpc::Status Done(grpc::Status st) {
    if (!st.ok()) {
      failed_ = true;
      code_ = st.error_code();
      message_ = st.error_message();
      if (!handler_failed_) HandlerFailed(st.error_message());
    }
    return st;
  }
  // An answer that reports a failure in-band (a failed health check): counted, not traced.
  void Failed() { failed_ = true; }
  // The answers of a query call: each failed query counts; the call's trace reports the worst
  // outcome, from the data source's side ("downstream") only if every failure was.
  void Answered(const QueryDataResponse& answer) {
    for (const auto& [ref_id, dr] : answer.responses) {
      if (dr.error.empty()) continue;
      failed_ = true;
      if (failed_queries_++ == 0) downstream_ = true;
      downstream_ = downstream_ && dr.error_source == ErrorSource::kDownstream;
    }
  }

  // The context handed to the handler; valid while this record lives.
  Context context() const {
    std::optional<std::chrono::system_clock::time_point> deadline;
    auto d = sc_->deadline();
    if (d < std::chrono::system_clock::time_point::max() - std::chrono::hours(24 * 365)) {
      deadline = d;
    }
    const grpc::ServerContext* sc = sc_;
    return Context([sc] { return sc->IsCancelled(); }, deadline, &telemetry_);
  }

 private:
  void StartSpans(const tracing::Tracer& tracer, std::string_view method,
                  const tracing::SpanContext& parent, const pluginv2::PluginContext* pc,
                  bool sdk_span) {
    // The caller counts as a remote parent even when there is none, as the host framework's
    // gRPC instrumentation has it.
    server_ = tracer.Start(method, tracing::SpanKind::kServer, tracing::Scope::kGrpcServer, parent,
                           /*parent_remote=*/true);
    if (server_.recording()) {
      server_.SetAttribute("rpc.method", method);
      server_.SetAttribute("rpc.system.name", "grpc");
      if (const ServerAddress* where = core_.server_address.load(std::memory_order_acquire)) {
        server_.SetAttribute("server.address", where->address);
        if (where->port > 0) server_.SetAttribute("server.port", int64_t{where->port});
      }
      server_.SetAttribute("pyroscope.profile.id", tracing::ToHex(server_.context().span_id));
    }
    telemetry_.tracer = &tracer;
    telemetry_.trace = server_.context();
    if (!sdk_span) return;
    sdk_ = tracer.Start("sdk." + std::string(endpoint_), tracing::SpanKind::kInternal,
                        tracing::Scope::kPlugin, server_.context());
    telemetry_.trace = sdk_.context();
    if (!sdk_.recording()) return;
    sdk_.SetAttribute("plugin_id", pc != nullptr ? pc->pluginid() : std::string());
    sdk_.SetAttribute("org_id", int64_t{pc != nullptr ? pc->orgid() : 0});
    if (pc != nullptr && pc->has_datasourceinstancesettings()) {
      sdk_.SetAttribute("datasource_name", pc->datasourceinstancesettings().name());
      sdk_.SetAttribute("datasource_uid", pc->datasourceinstancesettings().uid());
    }
    if (pc != nullptr && pc->has_user()) sdk_.SetAttribute("user", pc->user().name());
    if (!telemetry_.tenant_id.empty()) sdk_.SetAttribute("tenant_id", telemetry_.tenant_id);
  }

  void HandlerFailed(std::string_view text) {
    handler_failed_ = true;
    sdk_.RecordError(kErrorType, text);
  }

  std::string_view RequestStatus() const {
    if (handler_failed_) return sc_->IsCancelled() ? "cancelled" : "error";
    return failed_queries_ > 0 ? "error" : "ok";
  }

  IdleTrimmer::Call idle_;  // first in, last out: the call counts as running until all is done
  Core& core_;
  std::string_view endpoint_;
  const grpc::ServerContext* sc_;
  std::chrono::steady_clock::time_point start_;
  bool failed_ = false;
  CallTelemetry telemetry_;
  tracing::Span server_;  // ends after sdk_ (declared first, destroyed last)
  tracing::Span sdk_;
  grpc::StatusCode code_ = grpc::StatusCode::OK;
  std::string message_;
  bool handler_failed_ = false;
  int failed_queries_ = 0;
  bool downstream_ = false;
};

// The Data service, registered by hand rather than through the generated base class: its
// QueryData reply is a QueryDataReply, whose frames go to gRPC without a copy (data_reply.h).
// The method names and messages on the wire are those of pluginv2.Data.
class DataService final : public grpc::Service {
 public:
  explicit DataService(Core& core) : core_(core) {
    AddMethod(new grpc::internal::RpcServiceMethod(
        "/pluginv2.Data/QueryData", grpc::internal::RpcMethod::NORMAL_RPC,
        new grpc::internal::RpcMethodHandler<DataService, pluginv2::QueryDataRequest,
                                             QueryDataReply>(
            [](DataService* service, grpc::ServerContext* sc, const pluginv2::QueryDataRequest* req,
               QueryDataReply* reply) { return service->QueryData(sc, req, reply); },
            this)));
    AddMethod(new grpc::internal::RpcServiceMethod(
        "/pluginv2.Data/QueryChunkedData", grpc::internal::RpcMethod::SERVER_STREAMING,
        new grpc::internal::ServerStreamingHandler<DataService, pluginv2::QueryChunkedDataRequest,
                                                   pluginv2::QueryChunkedDataResponse>(
            [](DataService* service, grpc::ServerContext* sc,
               const pluginv2::QueryChunkedDataRequest* req,
               grpc::ServerWriter<pluginv2::QueryChunkedDataResponse>* writer) {
              return service->QueryChunkedData(sc, req, writer);
            },
            this)));
  }

  grpc::Status QueryData(grpc::ServerContext* sc, const pluginv2::QueryDataRequest* req,
                         QueryDataReply* reply) {
    CallRecord rec(core_, "pluginv2.Data/QueryData", "queryData", sc, &req->plugincontext());
    if (req->format() != pluginv2::ARROW && req->format() != pluginv2::JSON) {
      return rec.Done(grpc::Status(grpc::StatusCode::UNKNOWN, "unsupported data frame format"));
    }
    QueryDataRequest q = FromProto(*req);
    auto inst = core_.instances.Get(q.plugin_context, TenantID(sc));
    if (!inst.ok()) return rec.Done(Unknown(inst.error()));
    auto answer = (*inst)->QueryData(rec.context(), q);
    if (!answer.ok()) return rec.Done(Unknown(answer.error()));
    rec.Answered(*answer);
    ToReply(std::move(*answer), req->format(), reply);
    return grpc::Status::OK;
  }

  grpc::Status QueryChunkedData(
      grpc::ServerContext* sc, const pluginv2::QueryChunkedDataRequest* req,
      grpc::ServerWriter<pluginv2::QueryChunkedDataResponse>* /*writer*/) {
    CallRecord rec(core_, "pluginv2.Data/QueryChunkedData", "queryChunkedData", sc,
                   &req->plugincontext(), /*sdk_span=*/false);
    auto inst = core_.instances.Get(FromProto(req->plugincontext()), TenantID(sc));
    if (!inst.ok()) return rec.Done(Unknown(inst.error()));
    return rec.Done(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unimplemented"));
  }

 private:
  Core& core_;
};

class DiagnosticsService final : public pluginv2::Diagnostics::Service {
 public:
  explicit DiagnosticsService(Core& core) : core_(core) {}

  grpc::Status CheckHealth(grpc::ServerContext* sc, const pluginv2::CheckHealthRequest* req,
                           pluginv2::CheckHealthResponse* resp) override {
    CallRecord rec(core_, "pluginv2.Diagnostics/CheckHealth", "checkHealth", sc,
                   &req->plugincontext());
    CheckHealthRequest r = FromProto(*req);
    auto inst = core_.instances.Get(r.plugin_context, TenantID(sc));
    if (!inst.ok()) {
      rec.Failed();
      resp->set_status(pluginv2::CheckHealthResponse::ERROR);
      resp->set_message(inst.error().ToString());
      return grpc::Status::OK;
    }
    auto result = (*inst)->CheckHealth(rec.context(), r);
    if (!result.ok()) return rec.Done(Unknown(result.error()));
    if (result->status != HealthStatus::kOk) rec.Failed();
    ToProto(*result, resp);
    return grpc::Status::OK;
  }

  grpc::Status CollectMetrics(grpc::ServerContext* sc, const pluginv2::CollectMetricsRequest* req,
                              pluginv2::CollectMetricsResponse* resp) override {
    CallRecord rec(core_, "pluginv2.Diagnostics/CollectMetrics", "collectMetrics", sc,
                   &req->plugincontext());
    resp->mutable_metrics()->set_prometheus(core_.metrics.Prometheus());
    return grpc::Status::OK;
  }

 private:
  Core& core_;
};

// Hands a resource handler's replies to the gRPC stream.
class StreamSender final : public ResourceSender {
 public:
  explicit StreamSender(grpc::ServerWriter<pluginv2::CallResourceResponse>* writer)
      : writer_(writer) {}
  base::Error Send(const CallResourceResponse& reply) override {
    pluginv2::CallResourceResponse msg;
    ToProto(reply, &msg);
    if (!writer_->Write(msg)) return base::MakeError("failed to send resource response");
    ++sent_;
    return {};
  }
  int sent() const { return sent_; }

 private:
  grpc::ServerWriter<pluginv2::CallResourceResponse>* writer_;
  int sent_ = 0;
};

class ResourceService final : public pluginv2::Resource::Service {
 public:
  explicit ResourceService(Core& core) : core_(core) {}

  grpc::Status CallResource(grpc::ServerContext* sc, const pluginv2::CallResourceRequest* req,
                            grpc::ServerWriter<pluginv2::CallResourceResponse>* writer) override {
    CallRecord rec(core_, "pluginv2.Resource/CallResource", "callResource", sc,
                   &req->plugincontext());
    CallResourceRequest r = FromProto(*req);
    auto inst = core_.instances.Get(r.plugin_context, TenantID(sc));
    if (!inst.ok()) return rec.Done(Unknown(inst.error()));
    StreamSender sender(writer);
    base::Error err = (*inst)->CallResource(rec.context(), r, sender);
    if (!err.ok()) return rec.Done(Unknown(err));
    return grpc::Status::OK;
  }

 private:
  Core& core_;
};

// Streams are not offered by data sources of this layer: after the instance lookup (so a broken
// data source reports its own error first) every stream call answers UNIMPLEMENTED.
class StreamService final : public pluginv2::Stream::Service {
 public:
  explicit StreamService(Core& core) : core_(core) {}

  grpc::Status SubscribeStream(grpc::ServerContext* sc, const pluginv2::SubscribeStreamRequest* req,
                               pluginv2::SubscribeStreamResponse*) override {
    CallRecord rec(core_, "pluginv2.Stream/SubscribeStream", "subscribeStream", sc,
                   &req->plugincontext());
    return rec.Done(Answer(sc, req->plugincontext()));
  }
  grpc::Status PublishStream(grpc::ServerContext* sc, const pluginv2::PublishStreamRequest* req,
                             pluginv2::PublishStreamResponse*) override {
    CallRecord rec(core_, "pluginv2.Stream/PublishStream", "publishStream", sc,
                   &req->plugincontext());
    return rec.Done(Answer(sc, req->plugincontext()));
  }
  grpc::Status RunStream(grpc::ServerContext* sc, const pluginv2::RunStreamRequest* req,
                         grpc::ServerWriter<pluginv2::StreamPacket>*) override {
    CallRecord rec(core_, "pluginv2.Stream/RunStream", "runStream", sc, &req->plugincontext());
    return rec.Done(Answer(sc, req->plugincontext()));
  }

 private:
  grpc::Status Answer(grpc::ServerContext* sc, const pluginv2::PluginContext& pc) {
    auto inst = core_.instances.Get(FromProto(pc), TenantID(sc));
    if (!inst.ok()) return Unknown(inst.error());
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unimplemented");
  }
  Core& core_;
};

class ControllerService final : public plugin::GRPCController::Service {
 public:
  explicit ControllerService(Core& core) : core_(core) {}
  // Replies first; the main thread stops the server (stopping it here would wait for this call).
  grpc::Status Shutdown(grpc::ServerContext*, const plugin::Empty*, plugin::Empty*) override {
    core_.logger.Debug("plugin shutdown requested");
    core_.stop.Notify();
    return grpc::Status::OK;
  }

 private:
  Core& core_;
};

// gRPC's own diagnostics become log lines the host can parse.
std::atomic<Logger*> g_grpc_logger{nullptr};

void GrpcLogFunction(gpr_log_func_args* args) {
  Logger* logger = g_grpc_logger.load();
  if (logger == nullptr) return;
  LogLevel level = LogLevel::kDebug;
  if (args->severity == GPR_LOG_SEVERITY_ERROR) {
    level = LogLevel::kError;
  } else if (args->severity == GPR_LOG_SEVERITY_INFO) {
    level = LogLevel::kInfo;
  }
  logger->Log(level, args->message ? args->message : "",
              {{"file", args->file ? args->file : ""}, {"line", args->line}, {"source", "grpc"}});
}

// The protobuf library's diagnostics (say, a text field of a request that is not UTF-8) too;
// otherwise they reach stderr as plain text, which the host cannot read as a log line.
void ProtobufLogHandler(google::protobuf::LogLevel severity, const char* file, int line,
                        const std::string& message) {
  Logger* logger = g_grpc_logger.load();
  if (logger == nullptr) return;
  LogLevel level = LogLevel::kDebug;
  if (severity >= google::protobuf::LOGLEVEL_ERROR) {
    level = LogLevel::kError;
  } else if (severity == google::protobuf::LOGLEVEL_WARNING) {
    level = LogLevel::kWarn;
  }
  logger->Log(level, message, {{"file", file ? file : ""}, {"line", line}, {"source", "protobuf"}});
}

// Picks the protocol version from the host's list; prints notices about bad entries as the
// launcher's library does.
int NegotiateVersion() {
  std::string list = Env("PLUGIN_PROTOCOL_VERSIONS");
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string item =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    char* end = nullptr;
    long v = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || end == nullptr || *end != '\0') {
      std::fprintf(stderr, "server sent invalid plugin version \"%s\"", item.c_str());
    } else if (v == kAppProtocolVersion) {
      return kAppProtocolVersion;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return kAppProtocolVersion;  // the only one offered; the host refuses it if it wanted another
}

// A fresh socket path "<dir>/plugin<digits>" that does not exist yet.
base::Result<std::string> SocketPath() {
  std::string dir = Env("PLUGIN_UNIX_SOCKET_DIR");
  if (dir.empty()) dir = Env("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::random_device rd;
  std::mt19937_64 rng((static_cast<uint64_t>(rd()) << 32) ^ rd() ^
                      static_cast<uint64_t>(::getpid()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = dir + "/plugin" + std::to_string(rng() % 10000000000ULL);
    if (path.size() > 107) {
      return base::MakeError("unix socket path too long: " + path);
    }
    if (::access(path.c_str(), F_OK) != 0) return path;
  }
  return base::MakeError("could not find a free unix socket name in " + dir);
}

// PLUGIN_UNIX_SOCKET_GROUP (a group name or number): the socket gets that group and mode 0660.
base::Error SetSocketGroup(const std::string& path) {
  std::string group = Env("PLUGIN_UNIX_SOCKET_GROUP");
  if (group.empty()) return {};
  char* end = nullptr;
  unsigned long gid = std::strtoul(group.c_str(), &end, 10);
  if (end == group.c_str() || *end != '\0') {
    struct group grp {};
    struct group* found = nullptr;
    std::vector<char> buf(16384);
    if (getgrnam_r(group.c_str(), &grp, buf.data(), buf.size(), &found) != 0 || !found) {
      return base::MakeError("failed to find gid from \"" + group + "\"");
    }
    gid = found->gr_gid;
  }
  if (::chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(gid)) != 0) {
    return base::MakeError("failed to change group of " + path + ": " + std::strerror(errno));
  }
  if (::chmod(path.c_str(), 0660) != 0) {
    return base::MakeError("failed to change mode of " + path + ": " + std::strerror(errno));
  }
  return {};
}

struct Listener {
  std::string network;  // "unix" or "tcp"
  std::string address;  // the handshake's address
};

// Builds and starts the server on the first free address.
base::Result<std::unique_ptr<grpc::Server>> StartServer(const std::vector<grpc::Service*>& services,
                                                        Listener* listener) {
  auto build = [&](const std::string& uri, int* selected_port) {
    grpc::ServerBuilder builder;
    builder.SetMaxReceiveMessageSize(kMaxReceiveMessageSize);
    builder.AddListeningPort(uri, grpc::InsecureServerCredentials(), selected_port);
    for (grpc::Service* s : services) builder.RegisterService(s);
    return builder.BuildAndStart();
  };

  if (Env("PLUGIN_NETWORK") == "tcp") {
    long min_port = std::strtol(Env("PLUGIN_MIN_PORT").c_str(), nullptr, 10);
    long max_port = std::strtol(Env("PLUGIN_MAX_PORT").c_str(), nullptr, 10);
    if (min_port > max_port) {
      return base::MakeError("PLUGIN_MIN_PORT value of " + std::to_string(min_port) +
                             " is greater than PLUGIN_MAX_PORT value of " +
                             std::to_string(max_port));
    }
    if (min_port <= 0) min_port = max_port = 0;  // any free port
    for (long port = min_port; port <= max_port; ++port) {
      int selected = 0;
      auto server = build("127.0.0.1:" + std::to_string(port), &selected);
      if (server && selected > 0) {
        listener->network = "tcp";
        listener->address = "127.0.0.1:" + std::to_string(selected);
        return server;
      }
    }
    return base::MakeError("could not listen on 127.0.0.1 in the port range " +
                           std::to_string(min_port) + ".." + std::to_string(max_port));
  }

  ASSIGN_OR_RETURN(std::string path, SocketPath());
  int selected = 0;
  auto server = build("unix:" + path, &selected);
  if (!server) return base::MakeError("could not listen on unix socket " + path);
  RETURN_IF_ERROR(SetSocketGroup(path));
  listener->network = "unix";
  listener->address = path;
  return server;
}

}  // namespace

base::Error Manage(const std::string& plugin_id, InstanceFactory factory,
                   const ManageOptions& options) {
  Logger& logger = options.logger ? *options.logger : Logger::Default();

  // Tracing first, as the host's own plug-ins set it up: a setting it refuses ends the process
  // before it serves (the caller logs the error and exits with status 1).
  std::vector<std::string> warnings;
  base::Result<std::optional<tracing::TracingConfig>> trace_config =
      tracing::ReadTracingConfig(tracing::ProcessEnv(), &warnings);
  for (const std::string& w : warnings) logger.Warn(w);
  if (!trace_config.ok()) return trace_config.error();

  if (Env(std::string(kCookieKey).c_str()) != kCookieValue) {
    std::fwrite(kNotAPluginHost.data(), 1, kNotAPluginHost.size(), stderr);
    std::fflush(stderr);
    std::exit(1);
  }
  logger.Debug("Serving plugin", {{"plugins", plugin_id}});
  int version = NegotiateVersion();

  // Signals: SIGINT is ignored (the terminal's Ctrl-C reaches the whole process group; the host
  // decides when we stop); SIGTERM is taken by a thread of our own. Done before gRPC starts its
  // threads so they inherit the mask.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);

  g_grpc_logger.store(&logger);
  gpr_set_log_function(GrpcLogFunction);
  google::protobuf::SetLogHandler(ProtobufLogHandler);
  grpc::EnableDefaultHealthCheckService(true);

  std::unique_ptr<tracing::Tracing> tracing;
  if (trace_config->has_value()) {
    tracing::BatchOptions batch;
    // Export problems are rate-limited by the processor; they never reach a call.
    batch.report = [&logger](const base::Error& err, uint64_t dropped) {
      if (!err.ok()) {
        logger.Error("traces export failed", {{"error", err}, {"droppedSpans", dropped}});
      } else {
        logger.Warn("trace spans dropped", {{"droppedSpans", dropped}});
      }
    };
    tracing = std::make_unique<tracing::Tracing>(**trace_config, plugin_id, std::move(batch));
    logger.Info("Tracing enabled");
  }

  InstanceManager instances(std::move(factory));
  Metrics metrics;
  StopSignal stop;
  std::vector<IdleTrimmer::Stage> idle_stages = {{kIdleTrimDelay, &IdleTrimmer::TrimAllocator},
                                                 {kIdleReleaseDelay, [] {
                                                    ReleasePooledBuffers();
                                                    IdleTrimmer::TrimAllocator();
                                                  }}};
  idle_stages.insert(idle_stages.end(), options.idle_work.begin(), options.idle_work.end());
  std::stable_sort(idle_stages.begin(), idle_stages.end(),
                   [](const auto& a, const auto& b) { return a.delay < b.delay; });
  IdleTrimmer idle(std::move(idle_stages));
  std::atomic<const ServerAddress*> published_address{nullptr};
  Core core{instances, metrics, logger, stop, idle, tracing.get(), published_address};
  DataService data(core);
  DiagnosticsService diagnostics(core);
  ResourceService resource(core);
  StreamService stream(core);
  ControllerService controller(core);

  Listener listener;
  auto started = StartServer({&data, &diagnostics, &resource, &stream, &controller}, &listener);
  if (!started.ok()) {
    pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
    return started.error();
  }
  std::unique_ptr<grpc::Server> server = std::move(started).value();
  ServerAddress server_address;
  if (listener.network == "tcp") {
    const size_t colon = listener.address.rfind(':');
    server_address.address = listener.address.substr(0, colon);
    server_address.port = std::atoi(listener.address.c_str() + colon + 1);
  } else {
    server_address.address = listener.address;
  }
  published_address.store(&server_address, std::memory_order_release);
  if (auto* health = server->GetHealthCheckService()) {
    health->SetServingStatus("plugin", true);
    health->SetServingStatus("", true);
  }

  std::atomic<bool> exiting{false};
  std::thread signals([&] {
    for (;;) {
      int sig = 0;
      if (sigwait(&term, &sig) != 0) continue;
      if (exiting.load()) return;
      logger.Debug("plugin received terminate signal, stopping");
      stop.Notify();
    }
  });

  logger.Debug("plugin address", {{"address", listener.address}, {"network", listener.network}});
  std::string handshake = std::to_string(kCoreProtocolVersion) + "|" + std::to_string(version) +
                          "|" + listener.network + "|" + listener.address + "|grpc|\n";
  std::fwrite(handshake.data(), 1, handshake.size(), stdout);
  std::fflush(stdout);

  stop.Wait();
  const auto stop_requested = std::chrono::steady_clock::now();
  server->Shutdown(std::chrono::system_clock::now() + kStopGrace);
  server->Wait();
  server.reset();
  if (tracing) {
    tracing->Shutdown(std::max(
        kTraceFlushMin,
        std::chrono::duration_cast<std::chrono::milliseconds>(stop_requested + kTraceFlushDeadline -
                                                              std::chrono::steady_clock::now())));
  }

  exiting.store(true);
  pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  google::protobuf::SetLogHandler(nullptr);
  g_grpc_logger.store(nullptr);
  if (listener.network == "unix") ::unlink(listener.address.c_str());
  return {};
}

}  // namespace host
