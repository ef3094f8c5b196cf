#include "pkg/plugin/client_from_settings.h"

#include <string>
#include <utility>

#include "pkg/models/settings.h"
#include "pkg/plugin/call_transport.h"
#include "pkg/plugin/text.h"
#include "sdk/orva/curl_client.h"

namespace plugin {

base::Result<ClientPtr> newClient(const host::PluginContext& plugin_context,
                                  const host::Context& ctx,
                                  std::shared_ptr<orva::HttpClient> transport,
                                  int64_t response_limit) {
  // A call aimed at no data source carries no settings; it reads as empty settings and fails the
  // settings parse like any unreadable settings.
  const host::DataSourceInstanceSettings no_settings;
  const host::DataSourceInstanceSettings& ds = plugin_context.data_source_instance_settings
                                                   ? *plugin_context.data_source_instance_settings
                                                   : no_settings;
  ASSIGN_OR_RETURN(models::PluginSettings settings, models::LoadPluginSettings(ds));
  return newClientFromValues(ds.url, settings.Secrets->AccessKeyID,
                             settings.Secrets->AccessKeySecret, ctx, std::move(transport),
                             response_limit);
}

base::Result<ClientPtr> newClientFromValues(
    std::string_view endpoint, std::string_view access_key_id, std::string_view access_key_secret,
    const host::Context& ctx, std::shared_ptr<orva::HttpClient> transport, int64_t response_limit) {
  if (access_key_id.empty()) return base::MakeError("accessKeyId cannot be empty");
  if (access_key_secret.empty()) return base::MakeError("accessKeySecret cannot be empty");
  if (IsBlank(endpoint)) return base::MakeError("endpoint cannot be empty");
  auto options = std::make_shared<orva::ClientOptions>();
  options->AccessKey = std::string(access_key_id);
  options->SecretKey = std::string(access_key_secret);
  options->Endpoint = std::string(endpoint);
  options->ResponseLimit = response_limit;
  // The data source's transport, or the library's default one (made here when it is to be
  // wrapped, else by the library); its requests counted and traced for the call.
  if (ctx.telemetry() != nullptr && transport == nullptr) transport = orva::NewCurlClient();
  if (transport != nullptr) options->HTTPClient = wrapCallTransport(std::move(transport), ctx);
  return orva::NewClientWithoutWorker(std::move(options));
}

}  // namespace plugin
