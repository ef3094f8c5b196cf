#include "pkg/plugin/log_search.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "base/byte_scan.h"
#include "pkg/plugin/text.h"
#include "pkg/plugin/value_text.h"
#include "sdk/orva/records_json.h"

namespace plugin {
namespace {

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The member's key: read in place when it holds no escape, otherwise unescaped (into the
// parser's buffer, valid until the next string is read: the rows copy every new key).
simdjson::error_code KeyOf(simdjson::ondemand::field& field, std::string_view& key) {
  // After the opening quote; a closing one follows, and the answer is padded at its end.
  const char* start = field.key().raw();
  const char* end = start + base::FindEitherByte(start, '"', '\\');
  if (*end == '"') {
    key = std::string_view(start, static_cast<size_t>(end - start));
    return simdjson::SUCCESS;
  }
  return field.unescaped_key().get(key);
}

base::Error Fail(simdjson::error_code err) {
  return base::MakeError(std::string("could not read log record: ") +
                         simdjson::error_message(err));
}

}  // namespace

void RowCollector::KeepBody(std::shared_ptr<const std::string> body) {
  body_ = body.get();  // (its bytes may still be repaired, and move, before they are read)
  body_kept_ = body;
  rows_.KeepAlive(std::move(body));
}

base::Error RowCollector::OnRecordsStart() {
  if (rows_.size() == 0) return {};
  if (watched_ > 0) {
    return base::MakeError("could not read log record: the answer repeats its Logs after " +
                           std::to_string(watched_) + " rows were handed on");
  }
  rows_ = LogRows();
  if (body_kept_ != nullptr) rows_.KeepAlive(body_kept_);
  return {};
}

base::Error RowCollector::OnRecord(simdjson::ondemand::object& record) {
  rows_.StartRow();
  for (auto member : record) {
    if (auto err = member.error()) return Fail(err);
    // Used where it lies: moving it out copies it through memory just written.
    simdjson::ondemand::field& field = member.value_unsafe();
    std::string_view key;
    if (auto err = KeyOf(field, key)) return Fail(err);
    simdjson::ondemand::value& value = field.value();
    // The token starts with the value's first byte and runs to the next comma or brace
    // (white space included); a value left unread here is skipped by the iteration.
    std::string_view token = value.raw_json_token();
    at_ = token.data();
    // A text taken as it lies is never read by the parser, which would then skip it by counting
    // brackets and take a string followed by ':' for a key: the member must end right after it.
    // (The token ends at the next structural character; the body is padded past its end.)
    const bool ends = body_ != nullptr && (token.data()[token.size()] == ',' ||
                                           token.data()[token.size()] == '}');
    while (!token.empty() && IsSpace(token.back())) token.remove_suffix(1);
    if (!token.empty() && token[0] == '"') {
      if (body_ != nullptr && token.size() >= 2 && token.back() == '"' &&
          !base::HasByte(token.data() + 1, token.size() - 2, '\\')) {
        if (!ends) return Fail(simdjson::TAPE_ERROR);
        rows_.AddCellBorrowed(key, token.substr(1, token.size() - 2));
        continue;
      }
      std::string_view text;
      if (auto err = value.get_string().get(text)) return Fail(err);
      rows_.AddCell(key, text);
      continue;
    }
    if (body_ != nullptr && IsOwnNumberText(token)) {
      if (!ends) return Fail(simdjson::TAPE_ERROR);
      rows_.AddCellBorrowed(key, token);
      continue;
    }
    scratch_.clear();
    if (auto err = AppendValueText(value, scratch_)) return Fail(err);
    rows_.AddCell(key, scratch_);
  }
  RowDone();
  return {};
}

base::Error RowCollector::OnNullRecord() {
  rows_.StartRow();
  RowDone();
  return {};
}

void RowCollector::RowDone() {
  if (watcher_ != nullptr && rows_.size() - watched_ >= kWatchedRows) Tell();
}

void RowCollector::Tell() {
  const size_t rows = rows_.size();
  size_t expected = rows;
  const char* begin = body_ != nullptr ? body_->data() : nullptr;
  const size_t size = body_ != nullptr ? body_->size() : 0;
  if (at_ != nullptr && begin != nullptr && at_ > begin && at_ < begin + size) {
    const auto read = static_cast<double>(at_ - begin);
    const double estimate = static_cast<double>(rows) * static_cast<double>(size) / read;
    expected = std::max(rows, static_cast<size_t>(estimate + estimate / 16));
  }
  if (watched_ == 0 && rows > 0) {
    // Room for the rows expected before any is handed out: room made later keeps the room
    // it replaces while the watcher may read rows there (LogRows::CopyRows).
    const size_t cells = rows_.cell_count() * expected / rows + expected / 16;
    rows_.Reserve(expected, cells);
  }
  watcher_->OnRows(rows_, watched_, rows - watched_, expected);
  watched_ = rows;
}

void logOrvaResponse(host::Logger& logger, std::string_view name, const orvaErrorResponse& resp) {
  const orva::ErrorResp e = resp.GetErrorResp();
  logger.Info(std::string(name) + " response", {{"statusCode", e.GetStatusCode()},
                                                {"requestId", e.GetRequestId()},
                                                {"hasError", resp.HasError()},
                                                {"errorCode", e.ErrorCode},
                                                {"errorMessage", e.ErrorMessage}});
}

base::Error validateOrvaResponse(std::string_view name, const orvaErrorResponse& resp) {
  if (!resp.HasError()) return {};
  const orva::ErrorResp e = resp.GetErrorResp();
  if (!e.ErrorCode.empty() && !e.ErrorMessage.empty()) {
    return base::MakeError(e.ErrorCode + ": " + e.ErrorMessage);
  }
  const std::string& what = e.ErrorMessage.empty() ? e.ErrorCode : e.ErrorMessage;
  return base::MakeError(std::string(name) + " failed: " + what);
}

MillisRange resolveRange(std::string_view from, std::string_view to) {
  return resolveRange(from, to, NowMillis());
}

MillisRange resolveRange(std::string_view from, std::string_view to, int64_t now_ms) {
  MillisRange r;
  if (!ParseInt64(from, r.from)) r.from = now_ms - 3600000;
  if (!ParseInt64(to, r.to)) r.to = now_ms;
  return r;
}

std::string MillisToRFC3339(int64_t ms) {
  int64_t seconds = ms / 1000;
  int64_t rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  return FormatRFC3339(base::Instant{seconds, static_cast<int32_t>(rest * 1000000)});
}

base::Result<LogRows> runLogQuery(host::Logger& logger, orva::Client& client,
                                  std::string_view project, std::string_view logpool,
                                  std::string_view query_text, int64_t from_ms, int64_t to_ms,
                                  RowsWatcher* watcher) {
  const std::string from_time = MillisToRFC3339(from_ms);
  const std::string to_time = MillisToRFC3339(to_ms);
  // clang-format off
#define ZO_COMMON_PAIRS                                                                  \
  {"project", project}, {"logpool", logpool}, {"queryText", query_text},                 \
  {"fromMillis", from_ms}, {"toMillis", to_ms}, {"fromTime", from_time}, {"toTime", to_time}
  // clang-format on
  logger.Info("runLogQuery parameters", {ZO_COMMON_PAIRS});
  if (IsBlank(query_text)) {
    logger.Warn("runLogQuery skipped because query text is empty", {ZO_COMMON_PAIRS});
    return LogRows();
  }
  if (IsBlank(project)) {
    logger.Warn("runLogQuery project is empty", {ZO_COMMON_PAIRS});
    return base::MakeError("project cannot be empty");
  }
  if (IsBlank(logpool)) {
    logger.Warn("runLogQuery logpool is empty", {ZO_COMMON_PAIRS});
    return base::MakeError("logpool cannot be empty");
  }

  orva::LogInfoReq req;
  req.ProjectName = std::string(project);
  req.LogPoolName = std::string(logpool);
  req.From = from_ms;
  req.To = to_ms;
  req.Query = std::string(query_text);
  {
    // The request exactly as it goes to the service as the body.
    base::Result<std::string> body = orva::toJson(req);
    logger.Info("runLogQuery Orva request",
                {{"request", body.ok() ? *body : body.error().ToString()}});
  }

  LogRows rows;
  // The watcher may still be reading rows it was told of (on another thread): on any failure
  // below it lets go of them before they end. On success they move to the caller.
  struct DropOnFailure {
    RowsWatcher* watcher;
    bool succeeded = false;
    ~DropOnFailure() {
      if (watcher != nullptr && !succeeded) watcher->OnRowsDropped();
    }
  } drop_on_failure{watcher};
  RowCollector collector(rows, watcher);
  base::Result<orva::LogInfoResp> resp = client.GetLogs(&req, collector);
  if (!resp.ok()) {
    logger.Error("runLogQuery Orva request failed", {ZO_COMMON_PAIRS, {"error", resp.error()}});
    return resp.error();
  }
  logOrvaResponse(logger, "runLogQuery GetLogs", *resp);
  if (base::Error err = validateOrvaResponse("GetLogs", *resp); !err.ok()) {
    logger.Error("runLogQuery Orva response validation failed", {ZO_COMMON_PAIRS, {"error", err}});
    return err;
  }
  logger.Info("runLogQuery parsed logs", {ZO_COMMON_PAIRS, {"logCount", rows.size()}});
#undef ZO_COMMON_PAIRS
  drop_on_failure.succeeded = true;
  return rows;
}

}  // namespace plugin
