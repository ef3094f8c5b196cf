// pkg/plugin/log_search.h
//
// One log search against the service, and the helpers every caller of the service uses on a
// response.
//
// runLogQuery(logger, client, project, logpool, queryText, fromMillis, toMillis):
//   logs "runLogQuery parameters"; a blank search text sends nothing and gives no rows (Warn
//   "runLogQuery skipped because query text is empty"); a blank project or log pool fails with
//   "project cannot be empty" / "logpool cannot be empty" (Warn lines); otherwise sends one
//   GetLogs request with the texts as passed in (not trimmed) and turns each log record into one
//   row: column name -> value text (value_text.h). A JSON null record gives an empty row. A
//   failed request is returned unchanged (Error "runLogQuery Orva request failed"); a service
//   error in the answer becomes the error of validateOrvaResponse (Error "runLogQuery Orva
//   response validation failed").
//
// logOrvaResponse(logger, name, resp): Info "<name> response" with statusCode, requestId,
//   hasError, errorCode and errorMessage.
// validateOrvaResponse(name, resp): no error unless resp.HasError(); then "<code>: <message>",
//   or "<name> failed: <message>", or "<name> failed: <code>".
//
// resolveRange(from, to): epoch milliseconds from two decimal texts (optional sign, digits, the
//   signed 64-bit range, nothing else); a text that does not read gives now - 1 h for the start
//   and now for the end.
//
// Thread safety: all functions work on their arguments only; any number may run at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "host/server/logger.h"
#include "pkg/frames/log_row.h"
#include "sdk/orva/client.h"
#include "sdk/orva/records.h"

namespace plugin {

// The plug-in's view of any response record of the service: its error part.
using orvaErrorResponse = orva::ErrorResp;

void logOrvaResponse(host::Logger& logger, std::string_view name, const orvaErrorResponse& resp);
base::Error validateOrvaResponse(std::string_view name, const orvaErrorResponse& resp);

// Start and end of a window in epoch milliseconds.
struct MillisRange {
  int64_t from = 0;
  int64_t to = 0;
};
MillisRange resolveRange(std::string_view from, std::string_view to);
// The same with the current time given (epoch milliseconds).
MillisRange resolveRange(std::string_view from, std::string_view to, int64_t now_ms);

// The epoch-millisecond instant as RFC 3339 in UTC ("2023-11-14T22:13:20.123Z").
std::string MillisToRFC3339(int64_t ms);

// Turns each log record of a GetLogs answer into one row while the answer is read (the visitor
// runLogQuery hands the client). The rows keep the answer body: a text the body holds as it is
// shown (a string without escapes, a number that is its own text) is a view into it instead of
// a copy.
//
// A watcher, when given, is told of the rows every kWatchedRows rows, with an estimate of the
// final count from the share of the answer read so far.
class RowCollector final : public orva::LogRecordVisitor {
 public:
  RowCollector(LogRows& rows, RowsWatcher* watcher) : rows_(rows), watcher_(watcher) {}

  void KeepBody(std::shared_ptr<const std::string> body) override;
  base::Error OnRecord(simdjson::ondemand::object& record) override;
  base::Error OnNullRecord() override;
  // A second list of records drops the rows of the first; after rows were told to the watcher
  // it fails the read instead (the watcher takes no rows after a drop).
  base::Error OnRecordsStart() override;

 private:
  static constexpr size_t kWatchedRows = 4096;

  void RowDone();
  // Tells the watcher of the rows since the last time. The final count is estimated from the
  // bytes of the answer read so far (up to the last value seen), with a sixteenth more.
  void Tell();

  LogRows& rows_;
  RowsWatcher* watcher_;
  size_t watched_ = 0;  // rows the watcher was told of
  // The answer being read, once the rows keep it (texts may then point into it).
  const std::string* body_ = nullptr;
  std::shared_ptr<const std::string> body_kept_;  // to keep it again after rows are dropped
  const char* at_ = nullptr;  // the last value seen, in the answer
  std::string scratch_;
};

// `watcher`, when given, is told of the rows as the answer is read (RowsWatcher, log_row.h), and
// on a failure after that to drop them (OnRowsDropped) before they end.
base::Result<LogRows> runLogQuery(host::Logger& logger, orva::Client& client,
                                  std::string_view project, std::string_view logpool,
                                  std::string_view query_text, int64_t from_ms, int64_t to_ms,
                                  RowsWatcher* watcher = nullptr);

}  // namespace plugin
