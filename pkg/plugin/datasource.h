// pkg/plugin/datasource.h
//
// Datasource: the instance the host layer keeps per configured data source. It answers the panel
// query, health-check and resource calls. It holds the settings parsed when it was made and
// nothing else; the calls do not read them but parse the settings that come with each call, so a
// call always works with what the host sent.
//
// Thread safety: a Datasource has no mutable state; the host layer calls it from many threads at
// once and it takes no lock.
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

class Datasource final : public host::Instance {
 public:
  // `logger` must outlive the instance.
  Datasource(models::PluginSettings settings, host::Logger& logger);

  base::Result<host::QueryDataResponse> QueryData(const host::Context& ctx,
                                                  const host::QueryDataRequest& req) override;
  base::Result<host::CheckHealthResult> CheckHealth(const host::Context& ctx,
                                                    const host::CheckHealthRequest& req) override;
  // Logs the call, routes it by path ("validate", "projects", "logpools", "variable") and answers
  // any other path with 404 {"message":"resource not found"}. Returns the sender's result.
  base::Error CallResource(const host::Context& ctx, const host::CallResourceRequest& req,
                           host::ResourceSender& sender) override;
  // Does nothing: the instance owns nothing to release.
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

 private:
  std::shared_ptr<const models::PluginSettings> settings_;
  host::Logger& logger_;
};

// Parses the settings with models::LoadPluginSettings and makes the instance; a parse failure is
// returned unchanged. The context is not used. `logger` must outlive the instance.
base::Result<std::unique_ptr<Datasource>> NewDatasource(
    const host::Context& ctx, const host::DataSourceInstanceSettings& settings,
    host::Logger& logger = host::Logger::Default());

}  // namespace plugin
