// pkg/plugin/client_from_settings.h
//
// The service client of one host call, made from the data source's endpoint and keys.
//
// newClient(pluginContext, ctx): parses the settings that come with the call
//   (models::LoadPluginSettings; its failure is returned unchanged) and calls newClientFromValues
//   with the data source's URL and the two decrypted keys.
// newClientFromValues(endpoint, accessKeyId, accessKeySecret, ctx), checks in this order:
//   "accessKeyId cannot be empty" (length 0), "accessKeySecret cannot be empty" (length 0),
//   "endpoint cannot be empty" (blank after trimming). Keys are neither trimmed nor tested
//   otherwise; the endpoint is passed on exactly as given. The client sends through `transport`,
//   the data source's (Datasource::transport(): its kept connections serve every call), or,
//   when null, through a transport of its own; for a call with telemetry that transport is
//   wrapped for the call (wrapCallTransport, call_transport.h: its requests are counted and
//   traced for the call of `ctx`). Its requests read at most `response_limit` bytes of an
//   answer's body (0: no limit; the call's limit, server_limits.h): the limit goes with each
//   request, so a transport shared by calls with different limits applies each call's own.
//   Every other option keeps its default.
//
// The client is built without the log-shipping worker: it serves one call and leaves no thread
// or timer behind when it is dropped, and no socket beyond the idle connections the shared
// transport keeps. Nothing here is logged; no error text carries a key.
//
// Thread safety: pure functions over their arguments; any number may run at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "host/server/handler.h"
#include "host/server/types.h"
#include "sdk/orva/client.h"

namespace plugin {

using ClientPtr = std::unique_ptr<orva::Client>;

base::Result<ClientPtr> newClient(const host::PluginContext& plugin_context,
                                  const host::Context& ctx = host::Context(),
                                  std::shared_ptr<orva::HttpClient> transport = nullptr,
                                  int64_t response_limit = 0);
base::Result<ClientPtr> newClientFromValues(std::string_view endpoint,
                                            std::string_view access_key_id,
                                            std::string_view access_key_secret,
                                            const host::Context& ctx = host::Context(),
                                            std::shared_ptr<orva::HttpClient> transport = nullptr,
                                            int64_t response_limit = 0);

}  // namespace plugin
