// The query editor's pick-lists: the account's projects ("projects") and a project's log pools
// ("logpools"). One page of up to 1000 entries, in the service's order; entries with an empty
// name are skipped, nothing else is filtered, sorted or trimmed.
#include <string>
#include <vector>

#include "pkg/plugin/client_from_settings.h"
#include "pkg/plugin/datasource.h"
#include "pkg/plugin/json_fields.h"
#include "pkg/plugin/log_search.h"
#include "pkg/plugin/text.h"

namespace plugin {
namespace {

// The size asked for in both list requests below.
constexpr int32_t kPickListPageSize = 1000;

}  // namespace

// Makes a client for this one call, asks it for the projects and replies with one option per named
// project. A failure at any step is logged and sent back as a 400 with the error's text, so the
// returned error is only what sendJSON gives. The body of the request is not read.
base::Error Datasource::handleProjects(const host::Context& ctx,
                                       const host::CallResourceRequest& req,
                                       host::ResourceSender& sender) const {
  host::Logger call_log = callLogger(ctx);
  base::Result<ClientPtr> client = newClient(req.plugin_context, ctx, transport(),
                                             serverLimits(req.plugin_context).responseLimit);
  if (!client.ok()) {
    call_log.Error("handleProjects newClient failed", {{"error", client.error()}});
    return sendJSON(sender, 400, errorReply{client.error().ToString()});
  }
  orva::ListProjectReq list_req;
  list_req.Size = kPickListPageSize;
  base::Result<orva::ListProjectResp> resp = (*client)->ListProjects(&list_req);
  // The client serves this single request and is let go here, so nothing below may use it; the
  // response is held separately and is still read.
  client.value().reset();
  if (!resp.ok()) {
    call_log.Error("handleProjects ListProjects request failed", {{"error", resp.error()}});
    return sendJSON(sender, 400, errorReply{resp.error().ToString()});
  }
  logOrvaResponse(call_log, "handleProjects ListProjects", *resp);
  // A call that came back without an error can still carry a response that fails this check, so it
  // runs before the projects are read. The response is logged first, so a rejected one leaves its
  // trace too.
  if (base::Error err = validateOrvaResponse("ListProjects", *resp); !err.ok()) {
    call_log.Error("handleProjects ListProjects validation failed", {{"error", err}});
    return sendJSON(sender, 400, errorReply{err.ToString()});
  }
  std::vector<resourceOption> options;
  // An upper bound, as nameless entries are dropped: names "a", "" and "b" give two options. With
  // no projects the reply is a 200 with an empty list.
  options.reserve(resp->Projects.size());
  for (const orva::ProjectInfo& p : resp->Projects) {
    if (p.ProjectName.empty()) continue;
    options.push_back(resourceOption{p.ProjectName, p.ProjectName});
  }
  return sendJSON(sender, 200, options);
}

// Follows the same path as handleProjects, but first needs a project from the request body. Bad
// input is answered before a client is made, so it costs no request to the service.
base::Error Datasource::handleLogpools(const host::Context& ctx,
                                       const host::CallResourceRequest& req,
                                       host::ResourceSender& sender) const {
  host::Logger call_log = callLogger(ctx);
  std::string project;
  // The text is written straight into project, which starts out empty; if it is left that way, the
  // blank check below stops the call.
  if (base::Error err = ReadTextFields(req.body, {{"project", &project}}); !err.ok()) {
    return sendJSON(sender, 400, errorReply{"invalid request: " + err.ToString()});
  }
  // The name is tested but not trimmed: the service gets it exactly as it was sent.
  if (IsBlank(project)) return sendJSON(sender, 400, errorReply{"project cannot be empty"});

  base::Result<ClientPtr> client = newClient(req.plugin_context, ctx, transport(),
                                             serverLimits(req.plugin_context).responseLimit);
  if (!client.ok()) {
    call_log.Error("handleLogpools newClient failed", {{"error", client.error()}});
    return sendJSON(sender, 400, errorReply{client.error().ToString()});
  }
  orva::ListLogPoolReq list_req;
  list_req.Size = kPickListPageSize;
  list_req.ProjectName = project;
  base::Result<orva::ListLogPoolResp> resp = (*client)->ListLogPools(&list_req);
  client.value().reset();
  if (!resp.ok()) {
    call_log.Error("handleLogpools ListLogPools request failed",
                   {{"error", resp.error()}, {"project", project}});
    return sendJSON(sender, 400, errorReply{resp.error().ToString()});
  }
  logOrvaResponse(call_log, "handleLogpools ListLogPools", *resp);
  if (base::Error err = validateOrvaResponse("ListLogPools", *resp); !err.ok()) {
    call_log.Error("handleLogpools ListLogPools validation failed",
                   {{"error", err}, {"project", project}});
    return sendJSON(sender, 400, errorReply{err.ToString()});
  }
  std::vector<resourceOption> options;
  options.reserve(resp->LogPools.size());
  for (const orva::LogPoolInfo& pool : resp->LogPools) {
    // The reply may therefore hold fewer entries than the response.
    if (pool.LogPoolName.empty()) continue;
    options.push_back(resourceOption{pool.LogPoolName, pool.LogPoolName});
  }
  return sendJSON(sender, 200, options);
}

}  // namespace plugin
