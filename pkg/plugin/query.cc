/*
 * Answers the host's data queries by searching a log pool and shaping the rows into frames.
 * QueryData spreads the queries of one call over a few threads, and each query runs on its own
 * through query(). That function decodes the JSON model, makes a client, runs the search and
 * builds a table, time series or categorical frame. A failed query becomes an error in its own
 * answer and leaves the others untouched. The threads share the logger, the limits and the answer
 * list, in which each query has its own slot.
 */
#include "pkg/plugin/query.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

// An answer without frames: each failure of a query is reported this way, with status 400 whatever
// its cause.
host::DataResponse Failure(std::string text) {
  host::DataResponse r;
  r.error = std::move(text);
  r.status = 400;
  return r;
}

// Used for log lines only, so a context without data source settings gives an empty text instead
// of an error.
std::string DataSourceUID(const host::PluginContext& ctx) {
  return ctx.data_source_instance_settings ? ctx.data_source_instance_settings->uid : std::string();
}

// A thread running `work`, or none (not joinable) when the system has none to give.
template <typename Work>
std::thread StartThread(Work& work) {
  try {
    // std::ref makes the thread call the caller's own object instead of a copy, so work must
    // outlive the thread. QueryData sees to that by joining its helpers before it returns.
    return std::thread(std::ref(work));
  } catch (const std::system_error&) {
    return std::thread();
  }
}

// Milliseconds to nanoseconds, wrapping around as the duration type of the host does.
int64_t MillisToNanos(int64_t ms) {
  // The product is taken in unsigned arithmetic because signed overflow is undefined. For example,
  // 1500 ms gives 1500000000 ns.
  return static_cast<int64_t>(static_cast<uint64_t>(ms) * 1000000ULL);
}

}  // namespace

// Fills the model's fields through the pointers handed to ReadTextFields; on an error the
// half-filled model is dropped and the error is returned.
base::Result<queryModel> DecodeQueryModel(std::string_view json) {
  queryModel m;
  RETURN_IF_ERROR(ReadTextFields(json, {{"querytext", &m.QueryText},
                                        {"project", &m.Project},
                                        {"logpool", &m.Logpool},
                                        {"format", &m.Format},
                                        {"panelpluginid", &m.PanelPluginID}}));
  return m;
}

// Runs one query from start to end. QueryData calls it from several threads at once, so it keeps
// its state in locals and reports failures through the returned answer.
host::DataResponse query(host::Logger& logger, const host::PluginContext& plugin_context,
                         const host::DataQuery& q, const host::Context& ctx,
                         std::shared_ptr<orva::HttpClient> transport, const ServerLimits& limits) {
  base::Result<queryModel> decoded = DecodeQueryModel(q.json);
  if (!decoded.ok()) return Failure("invalid query json: " + decoded.error().ToString());
  // Refers into decoded, which must stay alive and unchanged while m is in use.
  const queryModel& m = *decoded;

  const int64_t from_ms = q.time_range.from_ms;
  const int64_t to_ms = q.time_range.to_ms;
  // The normalized format is only logged. The effective one, which also takes the panel's plug-in
  // id into account, decides the shape of the answer below.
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
  logger.Debug("QueryData query limits", {{"refId", q.ref_id},
                                          {"responseLimit", limits.responseLimit},
                                          {"concurrentQueryCount", limits.concurrentQueryCount}});

  // The transport is moved away here and must not be used afterwards. As the client comes before
  // the blank checks, a query with both bad settings and an empty project reports the settings
  // error.
  base::Result<ClientPtr> client =
      newClient(plugin_context, ctx, std::move(transport), limits.responseLimit);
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
  // The table is the default, used for every effective format other than the two tested next. The
  // search gets only a pointer, so the builders must outlive the runLogQuery call.
  RowsWatcher* watcher = &table_builder;
  if (effective == kFormatTimeSeries) watcher = &series_builder;
  // The categorical frame is built from the finished rows in one go, so nothing watches the
  // search.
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
  // These cases must match the choice of watcher above; otherwise Finish would run on a builder
  // that was not given to the search. Time series can yield several frames, the other two shapes
  // exactly one.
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

// Failures of single queries travel inside their answers, so the call as a whole still returns a
// response.
base::Result<host::QueryDataResponse> Datasource::QueryData(const host::Context& ctx,
                                                            const host::QueryDataRequest& req) {
  host::QueryDataResponse resp;
  host::Logger call_log = callLogger(ctx);
  call_log.Info("QueryData called",
                {{"uid", DataSourceUID(req.plugin_context)}, {"queryCount", req.queries.size()}});
  // The queries run side by side on up to the call's concurrent query count of threads, this
  // one included, each taking the next query not yet taken; the others are joined before the
  // answers are filed in query order, so that a later query with the same reference id still
  // wins.
  const ServerLimits limits = serverLimits(req.plugin_context);
  const size_t n = req.queries.size();
  // Sized in full before any thread starts and not resized later, so each thread can write its own
  // slot without a lock.
  std::vector<host::DataResponse> answers(n);
  std::atomic<size_t> next{0};
  auto work = [&] {
    // fetch_add hands out each index once, so no query is run twice or left out. Each thread stops
    // at its first index past the end: with 3 queries and 2 threads, next ends at 5.
    for (size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
      answers[i] = query(call_log, req.plugin_context, req.queries[i], ctx, transport(), limits);
    }
  };
  std::vector<std::thread> helpers;
  // No more threads than queries: 5 queries with a limit of 2 give wanted = 2, that is one helper
  // and this thread.
  const size_t wanted = std::min(n, static_cast<size_t>(limits.concurrentQueryCount));
  // wanted is 0 when there are no queries, and subtracting 1 from an unsigned 0 would wrap around
  // to a huge size.
  helpers.reserve(wanted > 0 ? wanted - 1 : 0);
  for (size_t k = 1; k < wanted; ++k) {
    std::thread t = StartThread(work);
    if (!t.joinable()) break;  // no thread to be had: fewer run at once
    helpers.push_back(std::move(t));
  }
  // This thread takes queries too, so they are all answered even if no helper could be started.
  work();
  // The helpers use next, answers and work by reference, so they must have ended before the
  // answers are read and these locals go away.
  for (std::thread& t : helpers) t.join();
  for (size_t i = 0; i < n; ++i) {
    // With reference ids A, B, A the third answer replaces the first, leaving two entries.
    resp.responses[req.queries[i].ref_id] = std::move(answers[i]);
  }
  return resp;
}

}  // namespace plugin
