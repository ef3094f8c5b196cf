// pkg/plugin/query.h
//
// The panel query call. Datasource::QueryData (defined in query.cc) logs "QueryData called" and
// answers every query of the request under its reference id; a later query with the same id
// replaces the earlier answer. The queries run side by side, at most the call's concurrent query
// count at a time (its Grafana config's GF_CONCURRENT_QUERY_COUNT, up to 10, else the instance's
// TransportOptions::maxConcurrentQueries, 8; server_limits.h), on threads of the call that are
// joined before it returns; each query's log lines keep their order, those of different queries
// may interleave.
// The answer is the one a run one after another would give. The call itself never fails.
//
// query(logger, pluginContext, dataQuery), one query:
//   1. decodes the query model (failure: "invalid query json: <reader's text>", 400, no log);
//   2. logs "QueryData query parameters" (interval in duration notation, the range as RFC 3339
//      and as epoch milliseconds, the raw JSON, the model, the normalised and effective format),
//      then at debug level "QueryData query limits" with the call's "responseLimit" (bytes, 0
//      for none) and "concurrentQueryCount" (`limits`);
//   3. builds the service client (newClient) for the call of `ctx`, sending through `transport`
//      (the data source's; null: the client's own) and reading at most the response limit of
//      each answer - failure: its text, 400;
//   4. checks project and log pool for blankness - "project cannot be empty" /
//      "logpool cannot be empty", 400;
//   5. runs the search (runLogQuery) - failure: its text, 400;
//   6. builds the frames of the effective format: "time_series" -> buildTimeSeriesFrames,
//      "categorical" -> buildCategoricalNumericFrame, otherwise buildTableFrame - failure: its
//      text, 400.
// Success leaves the status 0 and the error empty; the frames go out as the builders made them.
//
// Thread safety: pure functions of their arguments; calls share nothing but the transport, which
// is thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "host/server/handler.h"
#include "host/server/logger.h"
#include "host/server/types.h"
#include "pkg/plugin/server_limits.h"
#include "sdk/orva/http.h"

namespace plugin {

// The query editor's per-query JSON.
struct queryModel {
  std::string QueryText;      // "queryText"
  std::string Project;        // "project"
  std::string Logpool;        // "logpool"
  std::string Format;         // "format"
  std::string PanelPluginID;  // "panelPluginId"
};

// Reads the query JSON (keys matched without regard to letter case, other keys ignored).
base::Result<queryModel> DecodeQueryModel(std::string_view json);

host::DataResponse query(host::Logger& logger, const host::PluginContext& plugin_context,
                         const host::DataQuery& q, const host::Context& ctx = host::Context(),
                         std::shared_ptr<orva::HttpClient> transport = nullptr,
                         const ServerLimits& limits = ServerLimits());

}  // namespace plugin
