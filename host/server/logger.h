// host/server/logger.h
//
// host::Logger: the structured logger of the plug-in process. Each entry is one JSON object on one
// line, in the form the host parses (hclog's JSON form):
//
//   {"@level":"info","@message":"CallResource
//   called","@timestamp":"2026-12-15T12:00:00.123456+00:00","path":"x","method":"GET"}
//
// "@level", "@message" and "@timestamp" (local time, six fractional digits, Z or +hh:mm) come
// first, then the fields of the logger itself (a logger made for one call adds that call's
// "traceId" to every line), then the key/value pairs in the order given. Values are JSON
// strings, numbers or booleans; a base::Error is written as its text.
//
//   logger.Info("QueryData called", {{"refId", q.ref_id}, {"count", n}});
//   Logger call_logger(logger, {{"traceId", trace_id}});  // every line of the call
//
// Thread safety: every method may be called from any number of threads; lines never interleave.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"

namespace host {

enum class LogLevel { kTrace = 0, kDebug, kInfo, kWarn, kError };

// "trace", "debug", "info", "warn", "error".
std::string_view LogLevelName(LogLevel level);

// One value of a key/value pair. Holds a view of strings: valid only during the log call.
class LogValue {
 public:
  LogValue(std::string_view s) : v_(s) {}                      // NOLINT: implicit by design
  LogValue(const char* s) : v_(std::string_view(s)) {}         // NOLINT
  LogValue(const std::string& s) : v_(std::string_view(s)) {}  // NOLINT
  LogValue(bool b) : v_(b) {}                                  // NOLINT
  LogValue(double d) : v_(d) {}                                // NOLINT
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  LogValue(T i) : v_(static_cast<int64_t>(i)) {}        // NOLINT
  LogValue(const base::Error& e) : v_(e.ToString()) {}  // NOLINT

  // Appends the value as JSON.
  void AppendJSON(std::string& out) const;

 private:
  std::variant<std::string_view, bool, double, int64_t, std::string> v_;
};

using LogField = std::pair<std::string_view, LogValue>;

class Logger {
 public:
  // Receives each finished line, newline included. Called under the logger's lock.
  using Sink = std::function<void(std::string_view line)>;

  // Writes lines of `min_level` and above to `sink`.
  explicit Logger(Sink sink, LogLevel min_level = LogLevel::kDebug);
  // Writes through `parent` (its sink, lock and level) with `fields` added to every line, after
  // the parent's own. `parent` must outlive this logger.
  Logger(Logger& parent, std::initializer_list<LogField> fields);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // The process's logger: writes to file descriptor 2 (the host reads stderr), level debug.
  // Never destroyed, so it may be used until the process ends.
  static Logger& Default();

  void Log(LogLevel level, std::string_view message, std::initializer_list<LogField> fields = {});
  void Debug(std::string_view message, std::initializer_list<LogField> fields = {}) {
    Log(LogLevel::kDebug, message, fields);
  }
  void Info(std::string_view message, std::initializer_list<LogField> fields = {}) {
    Log(LogLevel::kInfo, message, fields);
  }
  void Warn(std::string_view message, std::initializer_list<LogField> fields = {}) {
    Log(LogLevel::kWarn, message, fields);
  }
  void Error(std::string_view message, std::initializer_list<LogField> fields = {}) {
    Log(LogLevel::kError, message, fields);
  }

  // The level of the logger that owns the sink.
  void set_min_level(LogLevel level);
  LogLevel min_level() const;

  // The line for one entry, newline included, with the given timestamp text. `context` is
  // written after the timestamp as is: JSON members, each preceded by a comma.
  static std::string FormatLine(LogLevel level, std::string_view message,
                                std::initializer_list<LogField> fields, std::string_view timestamp,
                                std::string_view context = {});
  // The current local time as "2006-01-02T15:04:05.000000Z07:00" (Go layout).
  static std::string Timestamp();

 private:
  Logger& root();
  const Logger& root() const;

  Sink sink_;  // empty for a logger made over a parent
  Logger* parent_ = nullptr;
  std::string context_;  // this logger's fields as JSON members, each preceded by a comma
  mutable std::mutex mu_;
  LogLevel min_level_;  // guarded by mu_
};

}  // namespace host
