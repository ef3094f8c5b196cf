/*
 * Builds the instance of a data source and gives its calls their transport, limits and logger.
 * NewDatasource parses the settings first, so no instance exists when they are unreadable; the
 * constructor then fixes the options, which the accessors only read.
 */
#include "pkg/plugin/datasource.h"

#include <algorithm>
#include <utility>

namespace plugin {

// A query count of 0 or -3 becomes 1, and a negative response limit becomes 0, meaning none.
// options.http is moved from, so the shared transport is made from http_options_, which must stay
// declared before shared_transport_.
Datasource::Datasource(models::PluginSettings settings, host::Logger& logger,
                       TransportOptions options)
    : settings_(std::make_shared<const models::PluginSettings>(std::move(settings))),
      logger_(logger),
      http_options_(std::move(options.http)),
      max_concurrent_queries_(std::max(1, options.maxConcurrentQueries)),
      response_limit_(std::max<int64_t>(0, options.responseLimit)),
      shared_transport_(options.shared ? orva::NewCurlClient(http_options_) : nullptr) {}

void Datasource::Dispose() {
  if (shared_transport_ != nullptr) shared_transport_->CloseIdleConnections();
}

std::shared_ptr<orva::HttpClient> Datasource::transport() const {
  return shared_transport_ != nullptr ? shared_transport_ : orva::NewCurlClient(http_options_);
}

ServerLimits Datasource::serverLimits(const host::PluginContext& plugin_context) const {
  return ServerLimitsOf(plugin_context.grafana_config, response_limit_, max_concurrent_queries_);
}

host::Logger Datasource::callLogger(const host::Context& ctx) const {
  if (ctx.trace_id().empty()) return host::Logger(logger_, {});
  return host::Logger(logger_, {{"traceId", ctx.trace_id()}});
}

base::Result<std::unique_ptr<Datasource>> NewDatasource(
    const host::Context& /*ctx*/, const host::DataSourceInstanceSettings& settings,
    host::Logger& logger, TransportOptions options) {
  ASSIGN_OR_RETURN(models::PluginSettings parsed, models::LoadPluginSettings(settings));
  return std::make_unique<Datasource>(std::move(parsed), logger, std::move(options));
}

}  // namespace plugin
