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

// `watcher`, when given, is told of the rows as the answer is read (RowsWatcher, log_row.h), and
// on a failure after that to drop them (OnRowsDropped) before they end.
base::Result<LogRows> runLogQuery(host::Logger& logger, orva::Client& client,
                                  std::string_view project, std::string_view logpool,
                                  std::string_view query_text, int64_t from_ms, int64_t to_ms,
                                  RowsWatcher* watcher = nullptr);

}  // namespace plugin
