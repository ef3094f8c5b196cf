// The plug-in process: serves the host protocol under the plug-in id with the Datasource factory.
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "host/server/logger.h"
#include "host/server/serve.h"
#include "pkg/plugin/datasource.h"
#include "sdk/orva/curl_client.h"

namespace {

constexpr char kPluginID[] = "zavorva-dsapp-datasource";

}  // namespace

int main() {
  // The allocator's defaults suit short programs badly here. It raises its bound for mapping a
  // block by itself (from 128 KiB up to 32 MiB) each time it unmaps one, and an arena keeps up
  // to twice that bound free at its top, which malloc_trim does not give back; with an arena
  // for each of up to 16 threads, tens of megabytes a thread stayed resident after large
  // answers. Fixed bounds and four arenas keep that small; the large buffers a call reuses
  // come from pools (base/buffer_pool.h), and the builders' temporaries of up to a few
  // megabytes stay in the arenas, warm.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  mallopt(M_ARENA_MAX, 4);
  host::Logger& logger = host::Logger::Default();
  // Grafana's response limit for calls whose own settings set none (as Go plug-ins read it).
  plugin::TransportOptions sending;
  sending.responseLimit = plugin::ResponseLimitFromEnvironment();
  host::InstanceFactory factory = [&logger,
                                   sending](const host::DataSourceInstanceSettings& settings)
      -> base::Result<std::unique_ptr<host::Instance>> {
    ASSIGN_OR_RETURN(std::unique_ptr<plugin::Datasource> ds,
                     plugin::NewDatasource(host::Context(), settings, logger, sending));
    return std::unique_ptr<host::Instance>(std::move(ds));
  };
  // Connections a data source kept alive close after 30 s idle when it is next used; once the
  // whole process has been quiet that long, they close without waiting for a use.
  host::ManageOptions options;
  options.idle_work.push_back({orva::CurlClientOptions().idleConnTimeout + std::chrono::seconds(1),
                               &orva::CloseExpiredIdleConnections});
  base::Error err = host::Manage(kPluginID, std::move(factory), options);
  if (!err.ok()) {
    logger.Error(err.ToString());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
