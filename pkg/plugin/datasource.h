// pkg/plugin/datasource.h
//
// Datasource: the instance the host layer keeps per configured data source. It answers the panel
// query, health-check and resource calls. It holds the settings parsed when it was made and the
// data source's HTTP transport; the calls do not read the settings but parse the settings that
// come with each call, so a call always works with what the host sent.
//
// The transport (an orva::HttpClient on libcurl) is shared by every call of the instance: the
// service client each call builds sends through it, so connections, TLS sessions and name
// lookups are reused from call to call (at most 100 idle connections, each closed after 30 s
// idle, when the transport is next used). It lives as long as the instance: once the host layer
// drops a renewed or disposed instance and the calls still running on it end, its connections
// close.
//
// The queries of one QueryData call run side by side, at most 8 at a time (query.h). The limits
// of the Grafana server that come with a call (its response limit and concurrent query count,
// server_limits.h) apply to that call: they are read from each call, never kept.
//
// Thread safety: the host layer calls a Datasource from many threads at once; its members are
// read-only and the transport is thread-safe.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "host/server/handler.h"
#include "host/server/logger.h"
#include "pkg/models/settings.h"
#include "pkg/plugin/server_limits.h"
#include "sdk/orva/curl_client.h"
#include "sdk/orva/http.h"

namespace plugin {

// One entry of the project and log-pool pick-lists: {"label": ..., "value": ...}.
struct resourceOption {
  std::string label;
  std::string value;
};

// One template-variable value: {"text": ..., "value": ...}.
struct variableQueryResponse {
  std::string text;
  std::string value;
};

// The error reply (also the success reply of settings validation): {"message": ...}.
struct errorReply {
  std::string message;
};

// What sendJSON can encode. A string map is written with its keys in sorted order.
using JSONPayload =
    std::variant<errorReply, std::vector<resourceOption>, std::vector<variableQueryResponse>,
                 std::map<std::string, std::string>>;

// How an instance sends its requests. The defaults are what the plug-in runs with.
struct TransportOptions {
  // Of the instance's transport (tests shorten the idle limit or name their own CA file).
  orva::CurlClientOptions http;
  // false: no shared transport; every service client makes its own, which opens new
  // connections for each call (the behaviour before transports were kept; for comparisons).
  bool shared = true;
  // Queries of one QueryData call that run at once, unless the call's Grafana config sets
  // GF_CONCURRENT_QUERY_COUNT; 1 runs them one after another.
  int maxConcurrentQueries = kDefaultConcurrentQueryCount;
  // The response limit of calls whose Grafana config sets none (bytes; 0: none). The plug-in
  // process sets it from GF_DATAPROXY_RESPONSE_LIMIT when it starts.
  int64_t responseLimit = 0;
};

class Datasource final : public host::Instance {
 public:
  // `logger` must outlive the instance.
  Datasource(models::PluginSettings settings, host::Logger& logger, TransportOptions options = {});

  base::Result<host::QueryDataResponse> QueryData(const host::Context& ctx,
                                                  const host::QueryDataRequest& req) override;
  base::Result<host::CheckHealthResult> CheckHealth(const host::Context& ctx,
                                                    const host::CheckHealthRequest& req) override;
  // Logs the call, routes it by path ("validate", "projects", "logpools", "variable") and answers
  // any other path with 404 {"message":"resource not found"}. Returns the sender's result.
  base::Error CallResource(const host::Context& ctx, const host::CallResourceRequest& req,
                           host::ResourceSender& sender) override;
  // Closes the transport's idle connections; those of calls still running close once the
  // instance is dropped after them.
  void Dispose() override;

  // Route handlers. Each sends exactly one reply and returns the sender's result.
  base::Error handleValidate(const host::Context& ctx, const host::CallResourceRequest& req,
                             host::ResourceSender& sender) const;
  base::Error handleProjects(const host::Context& ctx, const host::CallResourceRequest& req,
                             host::ResourceSender& sender) const;
  base::Error handleLogpools(const host::Context& ctx, const host::CallResourceRequest& req,
                             host::ResourceSender& sender) const;
  base::Error handleVariableQuery(const host::Context& ctx, const host::CallResourceRequest& req,
                                  host::ResourceSender& sender) const;

  // Sends `payload` as compact JSON with the one header "Content-Type: application/json".
  // Returns the sender's result.
  base::Error sendJSON(host::ResourceSender& sender, int status, const JSONPayload& payload) const;

  const models::PluginSettings& settings() const { return *settings_; }
  host::Logger& logger() const { return logger_; }
  // The logger of one call: the instance's, adding the call's "traceId" to every line while the
  // call has a valid trace context.
  host::Logger callLogger(const host::Context& ctx) const;
  // The transport a service client of this instance sends through: the shared one, or a new
  // one when the instance keeps none (TransportOptions::shared off).
  std::shared_ptr<orva::HttpClient> transport() const;
  // The limits that hold for a call of this instance that came with `plugin_context`.
  ServerLimits serverLimits(const host::PluginContext& plugin_context) const;

 private:
  std::shared_ptr<const models::PluginSettings> settings_;
  host::Logger& logger_;
  const orva::CurlClientOptions http_options_;
  const int max_concurrent_queries_;
  const int64_t response_limit_;
  const std::shared_ptr<orva::HttpClient> shared_transport_;
};

// Parses the settings with models::LoadPluginSettings and makes the instance; a parse failure is
// returned unchanged. The context is not used. `logger` must outlive the instance.
base::Result<std::unique_ptr<Datasource>> NewDatasource(
    const host::Context& ctx, const host::DataSourceInstanceSettings& settings,
    host::Logger& logger = host::Logger::Default(), TransportOptions options = {});

}  // namespace plugin
