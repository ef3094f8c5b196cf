// host/server/types.h
//
// The records of the host's backend plug-in protocol as plain C++ values: what a data source
// instance receives for a query, health-check and resource call, and what it answers. They mirror
// the wire messages field by field (names in C++ style); the gRPC layer converts both ways.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/data/frame.h"

namespace host {

// The record the host keeps for one configured data source.
struct DataSourceInstanceSettings {
  int64_t id = 0;
  std::string uid;
  std::string type;  // the plug-in id (taken from the call's plug-in context)
  std::string name;
  std::string url;
  std::string user;
  std::string database;
  bool basic_auth_enabled = false;
  std::string basic_auth_user;
  std::string json_data;                                          // raw JSON bytes
  std::map<std::string, std::string> decrypted_secure_json_data;  // secrets: never log
  int64_t last_updated_ms = 0;                                    // Unix milliseconds
  std::string api_version;
};

struct User {
  std::string login;
  std::string name;
  std::string email;
  std::string role;
};

// What comes with every call: who asks, for which plug-in and data source.
struct PluginContext {
  int64_t org_id = 0;
  std::string plugin_id;
  std::string plugin_version;
  std::optional<User> user;  // absent when the host itself starts the call
  // Absent on calls not aimed at one data source (plug-in level health or resource calls).
  std::optional<DataSourceInstanceSettings> data_source_instance_settings;
  std::map<std::string, std::string> grafana_config;
  std::string user_agent;
  std::string api_version;
};

struct TimeRange {
  int64_t from_ms = 0;  // Unix milliseconds
  int64_t to_ms = 0;
};

struct DataQuery {
  std::string ref_id;
  std::string query_type;
  int64_t max_data_points = 0;
  int64_t interval_ms = 0;
  TimeRange time_range;
  std::string json;  // the query model object, raw JSON bytes
};

struct QueryDataRequest {
  PluginContext plugin_context;
  std::map<std::string, std::string> headers;
  std::vector<DataQuery> queries;
};

// Where a failure came from, for the host's metrics and error pages.
enum class ErrorSource { kPlugin, kDownstream };

// The answer to one query. Success: frames, empty error, status 0 (sent as 200) or a 2xx status.
// Failure: non-empty error text and its HTTP status (400 for a bad query; 500 if left 0).
struct DataResponse {
  std::vector<Frame> frames;
  std::string error;
  int status = 0;
  ErrorSource error_source = ErrorSource::kPlugin;
};

// refId -> answer. Every query of the request should have an entry.
struct QueryDataResponse {
  std::map<std::string, DataResponse> responses;
};

struct CheckHealthRequest {
  PluginContext plugin_context;
  std::map<std::string, std::string> headers;
};

enum class HealthStatus { kUnknown = 0, kOk = 1, kError = 2 };

struct CheckHealthResult {
  HealthStatus status = HealthStatus::kUnknown;
  std::string message;
  std::string json_details;  // empty, or a JSON object
};

// Header name -> values, as HTTP carries them.
using Headers = std::map<std::string, std::vector<std::string>>;

struct CallResourceRequest {
  PluginContext plugin_context;
  std::string path;  // relative to the resource root, no leading slash, e.g. "validate"
  std::string method;
  std::string url;  // path plus "?" and the raw query, if any
  Headers headers;
  std::string body;
};

struct CallResourceResponse {
  int status = 0;  // HTTP status; the first reply of a call must carry 100..999
  Headers headers;
  std::string body;
};

}  // namespace host
