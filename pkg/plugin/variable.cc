// The "variable" route: template-variable values from a log search. Each row that holds at least
// one column gives one entry; with several columns the column whose name sorts first is taken,
// so the choice is the same from call to call.
#include <string>
#include <string_view>
#include <vector>

#include "pkg/plugin/client_from_settings.h"
#include "pkg/plugin/datasource.h"
#include "pkg/plugin/json_fields.h"
#include "pkg/plugin/log_search.h"

namespace plugin {
namespace {

// The body of the route.
struct variableQueryRequest {
  std::string Query;
  std::string Project;
  std::string Logpool;
  // From and To stay texts until resolveRange turns them into milliseconds.
  std::string From;
  std::string To;
};

}  // namespace

// Reads the body, builds a client, resolves the time range, runs the search and reduces each row
// to one value. The first step that fails ends the call with a status 400 reply carrying the error
// text. The function returns the result of sendJSON on each path, so a failed search reaches the
// caller as a reply and not as the returned error.
base::Error Datasource::handleVariableQuery(const host::Context& ctx,
                                            const host::CallResourceRequest& req,
                                            host::ResourceSender& sender) const {
  host::Logger call_log = callLogger(ctx);
  variableQueryRequest body;
  // The reader gets pointers to the members of body, paired with the lower-case JSON names, so
  // body has to be declared before this call.
  if (base::Error err = ReadTextFields(req.body, {{"query", &body.Query},
                                                  {"project", &body.Project},
                                                  {"logpool", &body.Logpool},
                                                  {"from", &body.From},
                                                  {"to", &body.To}});
      !err.ok()) {
    return sendJSON(sender, 400, errorReply{"invalid request: " + err.ToString()});
  }
  const auto& ds = req.plugin_context.data_source_instance_settings;
  // The instance settings may be absent; the uid is then logged as an empty text.
  call_log.Info("handleVariableQuery parameters", {{"uid", ds ? ds->uid : std::string()},
                                                   {"rawBody", req.body},
                                                   {"project", body.Project},
                                                   {"logpool", body.Logpool},
                                                   {"queryText", body.Query},
                                                   {"from", body.From},
                                                   {"to", body.To}});

  base::Result<ClientPtr> client = newClient(req.plugin_context, ctx, transport(),
                                             serverLimits(req.plugin_context).responseLimit);
  if (!client.ok()) {
    call_log.Error("handleVariableQuery newClient failed", {{"error", client.error()}});
    return sendJSON(sender, 400, errorReply{client.error().ToString()});
  }
  // Resolved once, so the range in the log entries is the very range that is searched.
  const MillisRange range = resolveRange(body.From, body.To);
  call_log.Info("handleVariableQuery resolved range", {{"project", body.Project},
                                                       {"logpool", body.Logpool},
                                                       {"queryText", body.Query},
                                                       {"fromMillis", range.from},
                                                       {"toMillis", range.to}});
  base::Result<LogRows> rows =
      runLogQuery(call_log, **client, body.Project, body.Logpool, body.Query, range.from, range.to);
  // The client is released as soon as the search is over, before the reply is built. Nothing below
  // may use it, and the rows, still read below, must not depend on it.
  client.value().reset();
  if (!rows.ok()) {
    call_log.Error("handleVariableQuery runLogQuery failed", {{"project", body.Project},
                                                              {"logpool", body.Logpool},
                                                              {"queryText", body.Query},
                                                              {"fromMillis", range.from},
                                                              {"toMillis", range.to},
                                                              {"error", rows.error()}});
    return sendJSON(sender, 400, errorReply{rows.error().ToString()});
  }
  call_log.Info("handleVariableQuery runLogQuery succeeded", {{"project", body.Project},
                                                              {"logpool", body.Logpool},
                                                              {"queryText", body.Query},
                                                              {"fromMillis", range.from},
                                                              {"toMillis", range.to},
                                                              {"logCount", rows->size()}});
  std::vector<variableQueryResponse> values;
  // An upper bound: rows without cells add no entry.
  values.reserve(rows->size());
  for (LogRow row : *rows) {
    // Also guards cell(0) below, which needs at least one cell.
    if (row.empty()) continue;
    LogRow::Cell pick = row.cell(0);
    for (LogRow::Cell cell : row) {
      // A linear search for the smallest name: of "host", "app" and "level" it takes "app". The
      // strict comparison keeps the earlier of two cells with equal names.
      if (cell.name < pick.name) pick = cell;
    }
    // Both members get the same text. Equal texts from different rows are kept, one entry for each
    // row.
    values.push_back(variableQueryResponse{std::string(pick.text), std::string(pick.text)});
  }
  // A search without rows is no error: the status is still 200, with no entries.
  return sendJSON(sender, 200, values);
}

}  // namespace plugin
