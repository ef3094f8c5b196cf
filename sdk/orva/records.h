// sdk/orva/records.h
//
// The request and response records of the service's open API. Requests are written as compact
// JSON with the keys and order below (json_writer.h escapes); responses are read with the
// decoder of decode.h (keys matched exactly first, then without regard to letter case; unknown
// keys skipped; null leaves a field empty).
//
// Every response record starts with ErrorResp: the service's "ErrorCode"/"ErrorMessage" plus the
// id of the request sent and the HTTP status, stamped by the client.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sdk/orva/json_value.h"

namespace orva {

struct ErrorResp {
  std::string ErrorCode;     // "ErrorCode", left out when empty
  std::string ErrorMessage;  // "ErrorMessage", left out when empty
  std::string requestId;     // not in JSON: id of the request that produced the record
  int32_t statusCode = 0;    // not in JSON: HTTP status of the answer

  ErrorResp GetErrorResp() const { return *this; }
  void SetErrorResp(const ErrorResp& e) { *this = e; }
  const std::string& GetRequestId() const { return requestId; }
  void SetRequestId(std::string id) { requestId = std::move(id); }
  int32_t GetStatusCode() const { return statusCode; }
  void SetStatusCode(int32_t code) { statusCode = code; }
  bool HasError() const { return !ErrorCode.empty() || !ErrorMessage.empty(); }
};

struct TagInfo {
  int64_t Id = 0;
  std::string Key;
  std::string Value;
};

// Request of GetLogs. Written as ProjectName, LogPoolName (both left out when empty), From, To,
// Query, HitsOpen, Interval, Offset, Size, SortBy (null when empty), Aggregations (null when
// absent).
struct LogInfoReq {
  std::string ProjectName;
  std::string LogPoolName;
  int64_t From = 0;  // Unix milliseconds
  int64_t To = 0;
  std::string Query;
  bool HitsOpen = false;
  int64_t Interval = 0;
  int32_t Offset = 0;
  int32_t Size = 0;
  std::vector<std::map<std::string, bool>> SortBy;
  std::optional<JsonValue> Aggregations;
};

struct LogHistogram {
  std::string Key;
  int64_t LogCount = 0;
};

// One log record of a search answer: its members in the order received. A JSON null record is
// std::nullopt.
using LogRecord = std::optional<JsonValue::Object>;

struct LogInfoResp : ErrorResp {
  int64_t Total = 0;
  int64_t Count = 0;
  bool HasSql = false;
  std::vector<LogRecord> Logs;
  std::vector<std::string> Keys;
  std::vector<LogHistogram> Histogram;
  std::vector<std::pair<std::string, std::vector<JsonValue>>> KeyValues;
  std::vector<std::pair<std::string, JsonValue>> Aggregations;
};

// Request of ListProjects: Page, Size, ProjectName (always written), Tags (null when empty),
// Region.
struct ListProjectReq {
  int32_t Page = 0;
  int32_t Size = 0;
  std::string ProjectName;
  std::vector<TagInfo> Tags;
  std::string Region;
};

struct ProjectInfo {
  std::string ProjectName;
  int64_t IamProjectId = 0;
  std::string IamProjectName;
  std::string Region;
  std::string CreateTime;
  std::string UpdateTime;
  std::string Description;
  std::vector<TagInfo> Tags;
  int32_t LogPoolNum = 0;
  std::string Status;
};

struct ListProjectResp : ErrorResp {
  int64_t Total = 0;
  int64_t Count = 0;
  std::vector<ProjectInfo> Projects;
};

// Request of ListLogPools: Page, Size, ProjectName, LogPoolName (both left out when empty), Tags.
struct ListLogPoolReq {
  int32_t Page = 0;
  int32_t Size = 0;
  std::string ProjectName;
  std::string LogPoolName;
  std::vector<TagInfo> Tags;
};

using SceneType = std::string;

struct LogPoolInfo {
  std::string ProjectName;
  std::string LogPoolName;
  std::vector<TagInfo> Tags;
  int32_t Partitions = 0;
  int32_t RetentionDays = 0;
  std::string LogPoolId;
  std::string Description;
  std::string CreateTime;
  std::string UpdateTime;
  bool WebTracking = false;
  SceneType Scene;
  JsonValue Config;
};

struct ListLogPoolResp : ErrorResp {
  std::string ProjectName;
  std::string LogPoolName;
  int64_t Total = 0;
  int64_t Count = 0;
  std::vector<LogPoolInfo> LogPools;
};

struct UserInfoResp : ErrorResp {
  std::string UserId;
  int32_t UserStatus = 0;
};

}  // namespace orva
