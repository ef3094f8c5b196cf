#include "pkg/plugin/datasource.h"

#include <utility>

namespace plugin {

Datasource::Datasource(models::PluginSettings settings, host::Logger& logger)
    : settings_(std::make_shared<const models::PluginSettings>(std::move(settings))),
      logger_(logger) {}

void Datasource::Dispose() {}

host::Logger Datasource::callLogger(const host::Context& ctx) const {
  if (ctx.trace_id().empty()) return host::Logger(logger_, {});
  return host::Logger(logger_, {{"traceId", ctx.trace_id()}});
}

base::Result<std::unique_ptr<Datasource>> NewDatasource(
    const host::Context& /*ctx*/, const host::DataSourceInstanceSettings& settings,
    host::Logger& logger) {
  ASSIGN_OR_RETURN(models::PluginSettings parsed, models::LoadPluginSettings(settings));
  return std::make_unique<Datasource>(std::move(parsed), logger);
}

}  // namespace plugin
