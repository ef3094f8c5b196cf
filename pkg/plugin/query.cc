#include "pkg/plugin/query.h"

#include <utility>

#include "pkg/frames/categorical_frame.h"
#include "pkg/frames/log_row.h"
#include "pkg/frames/table_frame.h"
#include "pkg/frames/time_series_frames.h"
#include "pkg/plugin/client_from_settings.h"
#include "pkg/plugin/datasource.h"
#include "pkg/plugin/format.h"
#include "pkg/plugin/json_fields.h"
#include "pkg/plugin/log_search.h"
#include "pkg/plugin/text.h"

namespace plugin {
namespace {

host::DataResponse Failure(std::string text) {
  host::DataResponse r;
  r.error = std::move(text);
  r.status = 400;
  return r;
}

std::string DataSourceUID(const host::PluginContext& ctx) {
  return ctx.data_source_instance_settings ? ctx.data_source_instance_settings->uid : std::string();
}

// Milliseconds to nanoseconds, wrapping around as the duration type of the host does.
int64_t MillisToNanos(int64_t ms) {
  return static_cast<int64_t>(static_cast<uint64_t>(ms) * 1000000ULL);
}

}  // namespace

base::Result<queryModel> DecodeQueryModel(std::string_view json) {
  queryModel m;
  RETURN_IF_ERROR(ReadTextFields(json, {{"querytext", &m.QueryText},
                                        {"project", &m.Project},
                                        {"logpool", &m.Logpool},
                                        {"format", &m.Format},
                                        {"panelpluginid", &m.PanelPluginID}}));
  return m;
}

host::DataResponse query(host::Logger& logger, const host::PluginContext& plugin_context,
                         const host::DataQuery& q, const host::Context& ctx) {
  base::Result<queryModel> decoded = DecodeQueryModel(q.json);
  if (!decoded.ok()) return Failure("invalid query json: " + decoded.error().ToString());
  const queryModel& m = *decoded;

  const int64_t from_ms = q.time_range.from_ms;
  const int64_t to_ms = q.time_range.to_ms;
  const std::string_view format = normalizeQueryFormat(m.Format);
  const std::string_view effective = resolveQueryFormat(m.Format, m.PanelPluginID);
  logger.Info("QueryData query parameters",
              {{"uid", DataSourceUID(plugin_context)},
               {"refId", q.ref_id},
               {"queryType", q.query_type},
               {"maxDataPoints", q.max_data_points},
               {"interval", FormatDuration(MillisToNanos(q.interval_ms))},
               {"timeRangeFrom", MillisToRFC3339(from_ms)},
               {"timeRangeTo", MillisToRFC3339(to_ms)},
               {"fromMillis", from_ms},
               {"toMillis", to_ms},
               {"rawJSON", q.json},
               {"project", m.Project},
               {"logpool", m.Logpool},
               {"queryText", m.QueryText},
               {"format", format},
               {"panelPluginId", m.PanelPluginID},
               {"effectiveFormat", effective}});

  base::Result<ClientPtr> client = newClient(plugin_context, ctx);
  if (!client.ok()) {
    logger.Error("QueryData newClient failed", {{"refId", q.ref_id}, {"error", client.error()}});
    return Failure(client.error().ToString());
  }
  if (IsBlank(m.Project)) {
    logger.Warn("QueryData project is empty", {{"refId", q.ref_id}, {"rawProject", m.Project}});
    return Failure("project cannot be empty");
  }
  if (IsBlank(m.Logpool)) {
    logger.Warn("QueryData logpool is empty", {{"refId", q.ref_id}, {"rawLogpool", m.Logpool}});
    return Failure("logpool cannot be empty");
  }

  // Tables and time series are built while the answer is read.
  TableFrameBuilder table_builder;
  TimeSeriesFramesBuilder series_builder;
  RowsWatcher* watcher = &table_builder;
  if (effective == kFormatTimeSeries) watcher = &series_builder;
  if (effective == kFormatCategorical) watcher = nullptr;
  base::Result<LogRows> rows =
      runLogQuery(logger, **client, m.Project, m.Logpool, m.QueryText, from_ms, to_ms, watcher);
  client.value().reset();  // the client serves this one search
  if (!rows.ok()) {
    logger.Error("QueryData runLogQuery failed", {{"refId", q.ref_id},
                                                  {"project", m.Project},
                                                  {"logpool", m.Logpool},
                                                  {"queryText", m.QueryText},
                                                  {"fromMillis", from_ms},
                                                  {"toMillis", to_ms},
                                                  {"error", rows.error()}});
    return Failure(rows.error().ToString());
  }
  logger.Info("QueryData runLogQuery succeeded", {{"refId", q.ref_id},
                                                  {"project", m.Project},
                                                  {"logpool", m.Logpool},
                                                  {"queryText", m.QueryText},
                                                  {"fromMillis", from_ms},
                                                  {"toMillis", to_ms},
                                                  {"logCount", rows->size()}});

  host::DataResponse answer;
  if (effective == kFormatTimeSeries) {
    base::Result<std::vector<host::Frame>> frames = series_builder.Finish(*rows);
    if (!frames.ok()) return Failure(frames.error().ToString());
    answer.frames = std::move(frames).value();
  } else if (effective == kFormatCategorical) {
    base::Result<host::Frame> frame = buildCategoricalNumericFrame(*rows);
    if (!frame.ok()) return Failure(frame.error().ToString());
    answer.frames.push_back(std::move(frame).value());
  } else {
    base::Result<host::Frame> frame = table_builder.Finish(*rows);
    if (!frame.ok()) return Failure(frame.error().ToString());
    answer.frames.push_back(std::move(frame).value());
  }
  return answer;
}

base::Result<host::QueryDataResponse> Datasource::QueryData(const host::Context& ctx,
                                                            const host::QueryDataRequest& req) {
  host::QueryDataResponse resp;
  host::Logger call_log = callLogger(ctx);
  call_log.Info("QueryData called",
                {{"uid", DataSourceUID(req.plugin_context)}, {"queryCount", req.queries.size()}});
  for (const host::DataQuery& q : req.queries) {
    resp.responses[q.ref_id] = query(call_log, req.plugin_context, q, ctx);
  }
  return resp;
}

}  // namespace plugin
