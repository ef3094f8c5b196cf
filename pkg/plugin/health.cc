/*
 * Answers whether a set of connection settings works, both for values just typed in and for those
 * that arrive with the plug-in context. Both members of Datasource build a client, hand it to the
 * shared probe, give the client up and turn the outcome into their own kind of reply: an HTTP
 * status with a JSON text, or a health status with a message. Building the client comes first, and
 * a failure there skips the probe.
 */
#include "pkg/plugin/health.h"

#include <string>

#include "pkg/plugin/client_from_settings.h"
#include "pkg/plugin/datasource.h"
#include "pkg/plugin/json_fields.h"
#include "pkg/plugin/log_search.h"

namespace plugin {
namespace {

// The body of the "validate" route: the values typed into the settings page.
struct validateRequest {
  std::string Endpoint;
  std::string AccessKeyID;
  std::string AccessKeySecret;
};

std::string Msg(std::string_view prefix, std::string_view rest) {
  std::string m(prefix);
  m += ' ';
  m += rest;
  return m;
}

}  // namespace

base::Error ProbeSettings(host::Logger& logger, std::string_view prefix, orva::Client& client) {
  base::Result<orva::UserInfoResp> user = client.GetUserStatus();
  if (!user.ok()) {
    logger.Error(Msg(prefix, "GetUserStatus request failed"), {{"error", user.error()}});
    return user.error();
  }
  // Logged before it is validated, so an answer that carries a service error still leaves its
  // status code and request id in the log.
  logOrvaResponse(logger, Msg(prefix, "GetUserStatus"), *user);
  // A request can succeed and still carry an error: the code "Throttled" without a message becomes
  // "GetUserStatus failed: Throttled".
  if (base::Error err = validateOrvaResponse("GetUserStatus", *user); !err.ok()) {
    logger.Error(Msg(prefix, "GetUserStatus validation failed"), {{"error", err}});
    return err;
  }

  orva::ListProjectReq req;
  // The projects themselves are not looked at; one is enough to show that listing works.
  req.Size = 1;
  base::Result<orva::ListProjectResp> projects = client.ListProjects(&req);
  if (!projects.ok()) {
    logger.Error(Msg(prefix, "ListProjects request failed"), {{"error", projects.error()}});
    return projects.error();
  }
  logOrvaResponse(logger, Msg(prefix, "ListProjects"), *projects);
  if (base::Error err = validateOrvaResponse("ListProjects", *projects); !err.ok()) {
    logger.Error(Msg(prefix, "ListProjects validation failed"), {{"error", err}});
    return err;
  }
  return {};
}

base::Error Datasource::handleValidate(const host::Context& ctx,
                                       const host::CallResourceRequest& req,
                                       host::ResourceSender& sender) const {
  host::Logger call_log = callLogger(ctx);
  validateRequest body;
  // The keys are given in lower case because ReadTextFields folds the body's keys before
  // comparing. A field the body lacks stays empty and is passed on to newClientFromValues like
  // that.
  if (base::Error err = ReadTextFields(req.body, {{"endpoint", &body.Endpoint},
                                                  {"accesskeyid", &body.AccessKeyID},
                                                  {"accesskeysecret", &body.AccessKeySecret}});
      !err.ok()) {
    return sendJSON(sender, 400, errorReply{"invalid request: " + err.ToString()});
  }
  call_log.Info("handleValidate called", {{"endpoint", body.Endpoint},
                                          {"accessKeyLen", body.AccessKeyID.size()},
                                          {"hasSecret", !body.AccessKeySecret.empty()}});
  // The endpoint and keys come from the body, but the response limit still comes from the plug-in
  // context.
  base::Result<ClientPtr> client =
      newClientFromValues(body.Endpoint, body.AccessKeyID, body.AccessKeySecret, ctx, transport(),
                          serverLimits(req.plugin_context).responseLimit);
  if (!client.ok()) {
    call_log.Error("handleValidate newClient failed", {{"error", client.error()}});
    return sendJSON(sender, 400, errorReply{client.error().ToString()});
  }
  base::Error err = ProbeSettings(call_log, "handleValidate", **client);
  client.value().reset();
  if (!err.ok()) return sendJSON(sender, 400, errorReply{err.ToString()});
  // Success uses the same record as the failures, so the status code is what tells them apart.
  return sendJSON(sender, 200, errorReply{std::string(kDataSourceIsWorking)});
}

// A failed check is still a successful Result: the failure travels in the status and message of
// the value.
base::Result<host::CheckHealthResult> Datasource::CheckHealth(const host::Context& ctx,
                                                              const host::CheckHealthRequest& req) {
  host::Logger call_log = callLogger(ctx);
  const auto& ds = req.plugin_context.data_source_instance_settings;
  std::string_view endpoint, uid;
  bool has_ak = false, has_sk = false;
  if (ds) {
    endpoint = ds->url;
    uid = ds->uid;
    auto ak = ds->decrypted_secure_json_data.find("accessKeyId");
    auto sk = ds->decrypted_secure_json_data.find("accessKeySecret");
    has_ak = ak != ds->decrypted_secure_json_data.end() && !ak->second.empty();
    has_sk = sk != ds->decrypted_secure_json_data.end() && !sk->second.empty();
  }
  call_log.Info("CheckHealth called",
                {{"endpoint", endpoint}, {"uid", uid}, {"hasAK", has_ak}, {"hasSK", has_sk}});

  host::CheckHealthResult result;
  // Starting from kError lets the early returns set only the message; kOk is set after the whole
  // probe has passed.
  result.status = host::HealthStatus::kError;
  base::Result<ClientPtr> client = newClient(req.plugin_context, ctx, transport(),
                                             serverLimits(req.plugin_context).responseLimit);
  if (!client.ok()) {
    call_log.Error("CheckHealth newClient failed", {{"error", client.error()}});
    result.message = client.error().ToString();
    return result;
  }
  base::Error err = ProbeSettings(call_log, "CheckHealth", **client);
  client.value().reset();
  if (!err.ok()) {
    result.message = err.ToString();
    return result;
  }
  result.status = host::HealthStatus::kOk;
  result.message = std::string(kDataSourceIsWorking);
  return result;
}

}  // namespace plugin
