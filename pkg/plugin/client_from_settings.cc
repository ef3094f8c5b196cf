#include "pkg/plugin/client_from_settings.h"

#include <string>
#include <utility>

#include "pkg/models/settings.h"
#include "pkg/plugin/call_transport.h"
#include "pkg/plugin/text.h"
#include "sdk/orva/curl_client.h"

namespace plugin {

base::Result<ClientPtr> newClient(const host::PluginContext& plugin_context,
                                  const host::Context& ctx) {
  // A call aimed at no data source carries no settings; it reads as empty settings and fails the
  // settings parse like any unreadable settings.
  const host::DataSourceInstanceSettings no_settings;
  const host::DataSourceInstanceSettings& ds = plugin_context.data_source_instance_settings
                                                   ? *plugin_context.data_source_instance_settings
                                                   : no_settings;
  ASSIGN_OR_RETURN(models::PluginSettings settings, models::LoadPluginSettings(ds));
  return newClientFromValues(ds.url, settings.Secrets->AccessKeyID,
                             settings.Secrets->AccessKeySecret, ctx);
}

base::Result<ClientPtr> newClientFromValues(std::string_view endpoint,
                                            std::string_view access_key_id,
                                            std::string_view access_key_secret,
                                            const host::Context& ctx) {
  if (access_key_id.empty()) return base::MakeError("accessKeyId cannot be empty");
  if (access_key_secret.empty()) return base::MakeError("accessKeySecret cannot be empty");
  if (IsBlank(endpoint)) return base::MakeError("endpoint cannot be empty");
  auto options = std::make_shared<orva::ClientOptions>();
  options->AccessKey = std::string(access_key_id);
  options->SecretKey = std::string(access_key_secret);
  options->Endpoint = std::string(endpoint);
  // The call's transport: the library's default one, its requests counted and traced for the
  // call (a background context leaves the default to the library, as before).
  if (ctx.telemetry() != nullptr) {
    options->HTTPClient = wrapCallTransport(orva::NewCurlClient(), ctx);
  }
  return orva::NewClientWithoutWorker(std::move(options));
}

}  // namespace plugin
