// testing/testhost/testhost.h
//
// A fake Grafana for tests and demos: starts the plug-in executable the way the host does (the
// launcher's environment, stdout and stderr pipes), reads and checks the handshake line, connects
// over the socket it names and offers client stubs for every service the host calls.
//
//   auto p = testhost::PluginProcess::Start({.executable = path});
//   pluginv2::CheckHealthRequest req;
//   *req.mutable_plugincontext() = testhost::DataSourceContext({.id = 1, .json = "{}"});
//   pluginv2::CheckHealthResponse resp;
//   grpc::ClientContext cc;
//   (*p)->diagnostics().CheckHealth(&cc, req, &resp);
//
// Thread safety: a PluginProcess may be used from several threads at once (the stubs are
// thread-safe); Wait, Signal and the destructor from one thread.
#pragma once

#include <grpcpp/grpcpp.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "host/proto/health.grpc.pb.h"
#include "host/proto/plugin.grpc.pb.h"
#include "host/proto/pluginv2.grpc.pb.h"

namespace testhost {

// The fields of the handshake line "1|2|unix|/tmp/plugin123|grpc|".
struct Handshake {
  int core_version = 0;
  int app_version = 0;
  std::string network;
  std::string address;
  std::string protocol;
  std::string cert;
  std::string line;  // the raw line, newline included
};

// Parses and checks a handshake line as the host does (core 1, app 2, unix or tcp, grpc).
base::Result<Handshake> ParseHandshake(std::string_view line);

struct StartOptions {
  std::string executable;
  // Added to (or replacing) the test's own environment. The launcher's variables
  // (grafana_plugin_type=datasource, PLUGIN_PROTOCOL_VERSIONS=2, PLUGIN_MIN_PORT, PLUGIN_MAX_PORT)
  // are set unless `as_host` is false.
  std::map<std::string, std::string> env;
  bool as_host = true;
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(20)};
};

// How the executable is run when it is not run by itself.
struct Launch {
  // Words run before the executable, which is then their last argument: for example
  // {"/usr/sbin/chroot", "/tmp/root"} (`executable` is then a path inside that root), or an
  // emulator. Empty: the executable is run itself.
  std::vector<std::string> launcher;
  // The folder the plug-in sees as "/" when the launcher gives it another root: the unix
  // socket its handshake names is reached under this folder.
  std::string root;
};

class PluginProcess {
 public:
  // Spawns the executable, waits for the handshake line and connects.
  static base::Result<std::unique_ptr<PluginProcess>> Start(const StartOptions& options,
                                                            const Launch& launch = {});
  ~PluginProcess();  // kills the process if it still runs
  PluginProcess(const PluginProcess&) = delete;
  PluginProcess& operator=(const PluginProcess&) = delete;

  const Handshake& handshake() const { return handshake_; }
  pid_t pid() const { return pid_; }
  std::shared_ptr<grpc::Channel> channel() const { return channel_; }

  pluginv2::Data::Stub& data() { return *data_; }
  pluginv2::Diagnostics::Stub& diagnostics() { return *diagnostics_; }
  pluginv2::Resource::Stub& resource() { return *resource_; }
  pluginv2::Stream::Stub& stream() { return *stream_; }
  plugin::GRPCController::Stub& controller() { return *controller_; }
  grpc::health::v1::Health::Stub& health() { return *health_; }

  // Sends a signal to the process.
  void Signal(int sig);
  // Waits for the process to end: its exit status, or 128 + signal number. Fails on timeout.
  base::Result<int> Wait(std::chrono::milliseconds timeout);
  // The stderr lines read so far (all of them once Wait succeeded), without newlines.
  std::vector<std::string> StderrLines() const;
  // What came on stdout after the handshake line.
  std::string StdoutAfterHandshake() const;

 private:
  PluginProcess() = default;
  void ReadStdout(int fd);
  void ReadStderr(int fd);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_status_ = -1;
  std::thread out_reader_;
  std::thread err_reader_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool handshake_seen_ = false;            // guarded by mu_
  bool stdout_closed_ = false;             // guarded by mu_
  std::string first_line_;                 // guarded by mu_
  std::string stdout_rest_;                // guarded by mu_
  std::vector<std::string> stderr_lines_;  // guarded by mu_
  std::string stderr_partial_;             // guarded by mu_

  Handshake handshake_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<pluginv2::Data::Stub> data_;
  std::unique_ptr<pluginv2::Diagnostics::Stub> diagnostics_;
  std::unique_ptr<pluginv2::Resource::Stub> resource_;
  std::unique_ptr<pluginv2::Stream::Stub> stream_;
  std::unique_ptr<plugin::GRPCController::Stub> controller_;
  std::unique_ptr<grpc::health::v1::Health::Stub> health_;
};

// Runs the executable to its end without a host's environment (as a person starting it by hand
// would) and collects its output.
struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};
base::Result<RunResult> RunToExit(const std::string& executable,
                                  const std::map<std::string, std::string>& env,
                                  std::chrono::milliseconds timeout);

// ---- Request builders -------------------------------------------------------------------------

struct DataSource {
  int64_t id = 1;
  std::string uid = "ds-1";
  std::string name = "Orva";
  std::string url;
  std::string json = "{}";
  std::map<std::string, std::string> secure;
  int64_t last_updated_ms = 1;
};

inline constexpr char kPluginID[] = "zavorva-dsapp-datasource";

// A plug-in context aimed at one data source.
pluginv2::PluginContext DataSourceContext(const DataSource& ds);

// One panel query with a time range in Unix milliseconds.
pluginv2::DataQuery Query(const std::string& ref_id, const std::string& json, int64_t from_ms,
                          int64_t to_ms);

// One query call on `ctx`: a query per JSON text, with reference ids "A", "B", ... in order,
// all over [from_ms, to_ms], answered in `format` within `timeout`.
grpc::Status QueryData(PluginProcess& p, const pluginv2::PluginContext& ctx,
                       const std::vector<std::string>& jsons, int64_t from_ms, int64_t to_ms,
                       pluginv2::QueryDataResponse* resp,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60),
                       pluginv2::DataFrameFormat format = pluginv2::ARROW);

// One health check on `ctx` within `timeout`.
grpc::Status CheckHealth(PluginProcess& p, const pluginv2::PluginContext& ctx,
                         pluginv2::CheckHealthResponse* resp,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The replies of one resource call and the call's final status.
struct ResourceReply {
  grpc::Status status;
  std::vector<pluginv2::CallResourceResponse> messages;
};
ResourceReply CallResource(PluginProcess& p, const pluginv2::PluginContext& ctx,
                           const std::string& method, const std::string& path,
                           const std::string& body = "");

// A deadline for one call from now.
void SetDeadline(grpc::ClientContext& cc, std::chrono::milliseconds timeout);

}  // namespace testhost
