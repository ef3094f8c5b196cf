// The plug-in process: serves the host protocol under the plug-in id with the Datasource factory.
#include <cstdlib>
#include <memory>

#include "base/buffer_pool.h"
#include "host/server/logger.h"
#include "host/server/serve.h"
#include "pkg/plugin/datasource.h"
#include "sdk/orva/decode.h"

namespace {

constexpr char kPluginID[] = "zavorva-dsapp-datasource";

}  // namespace

int main() {
  host::Logger& logger = host::Logger::Default();
  // The answer parsers' buffers go with the frame pools' once the process has been idle a while.
  base::AddPoolRelease(&orva::json::ReleaseParsers);
  host::InstanceFactory factory = [&logger](const host::DataSourceInstanceSettings& settings)
      -> base::Result<std::unique_ptr<host::Instance>> {
    ASSIGN_OR_RETURN(std::unique_ptr<plugin::Datasource> ds,
                     plugin::NewDatasource(host::Context(), settings, logger));
    return std::unique_ptr<host::Instance>(std::move(ds));
  };
  base::Error err = host::Manage(kPluginID, std::move(factory));
  if (!err.ok()) {
    logger.Error(err.ToString());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
