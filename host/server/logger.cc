/*
 * Turns a log call into one JSON line and hands it to a sink. Log checks the threshold, FormatLine
 * builds the text around a fresh Timestamp, and the sink gets the line under the mutex. A logger
 * built over another points to the topmost one, so threshold, mutex and sink are shared, while
 * each keeps its own pre-rendered fields. Those are written only during construction, which is why
 * Log reads them without locking.
 */
#include "host/server/logger.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "host/server/json_text.h"

namespace host {

std::string_view LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace:
      return "trace";
    case LogLevel::kDebug:
      return "debug";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kWarn:
      return "warn";
    case LogLevel::kError:
      return "error";
  }
  return "debug";
}

void LogValue::AppendJSON(std::string& out) const {
  // Each alternative has an exact overload, so an int64_t keeps all its digits instead of passing
  // through double, and a bool is written as a word rather than a number.
  struct Visitor {
    std::string& out;
    void operator()(std::string_view s) const { AppendJSONString(out, s); }
    void operator()(const std::string& s) const { AppendJSONString(out, s); }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(double d) const { AppendJSONNumber(out, d); }
    void operator()(int64_t i) const { out += std::to_string(i); }
  };
  std::visit(Visitor{out}, v_);
}

Logger::Logger(Sink sink, LogLevel min_level) : sink_(std::move(sink)), min_level_(min_level) {}

// Points at the root rather than at `parent`, so the sink is one hop away at any depth. The
// parent's rendered fields are copied first and the new ones appended, so nesting keeps outer
// fields before inner ones. Rendering here means the views in `fields` need not outlive the
// constructor.
Logger::Logger(Logger& parent, std::initializer_list<LogField> fields)
    : parent_(&parent.root()), context_(parent.context_), min_level_(LogLevel::kDebug) {
  for (const LogField& f : fields) {
    context_ += ',';
    AppendJSONString(context_, f.first);
    context_ += ':';
    f.second.AppendJSON(context_);
  }
}

Logger& Logger::root() { return parent_ != nullptr ? *parent_ : *this; }
const Logger& Logger::root() const { return parent_ != nullptr ? *parent_ : *this; }

Logger& Logger::Default() {
  static Logger* logger = new Logger([](std::string_view line) {
    // One write per line; retry short writes so a line is never cut.
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(STDERR_FILENO, p, left);
      if (n < 0) {
        // EINTR leaves `p` and `left` unchanged, so the same bytes are tried again; any other
        // error drops the rest of the line.
        if (errno == EINTR) continue;
        return;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  });
  return *logger;
}

void Logger::set_min_level(LogLevel level) {
  Logger& r = root();
  std::lock_guard<std::mutex> lock(r.mu_);
  r.min_level_ = level;
}

LogLevel Logger::min_level() const {
  const Logger& r = root();
  std::lock_guard<std::mutex> lock(r.mu_);
  return r.min_level_;
}

void Logger::Log(LogLevel level, std::string_view message, std::initializer_list<LogField> fields) {
  Logger& r = root();
  {
    std::lock_guard<std::mutex> lock(r.mu_);
    if (level < r.min_level_) return;
  }
  // Formatting runs with the lock released, so threads build their lines in parallel. Lines may
  // therefore reach the sink slightly out of timestamp order. The sink must not log through the
  // same logger, because the mutex is not recursive.
  std::string line = FormatLine(level, message, fields, Timestamp(), context_);
  std::lock_guard<std::mutex> lock(r.mu_);
  r.sink_(line);
}

std::string Logger::FormatLine(LogLevel level, std::string_view message,
                               std::initializer_list<LogField> fields, std::string_view timestamp,
                               std::string_view context) {
  std::string out;
  out.reserve(96 + message.size() + context.size());
  out += "{\"@level\":";
  AppendJSONString(out, LogLevelName(level));
  out += ",\"@message\":";
  AppendJSONString(out, message);
  out += ",\"@timestamp\":";
  AppendJSONString(out, timestamp);
  out += context;
  for (const LogField& f : fields) {
    out += ',';
    AppendJSONString(out, f.first);
    out += ':';
    f.second.AppendJSON(out);
  }
  out += "}\n";
  return out;
}

std::string Logger::Timestamp() {
  auto now = std::chrono::system_clock::now();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(us / 1000000);
  long frac = static_cast<long>(us % 1000000);
  // Division truncates toward zero, so a time before the epoch leaves a negative remainder: -1 us
  // gives secs 0 and frac -1, corrected to secs -1 and frac 999999.
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  struct tm tm {};
  localtime_r(&secs, &tm);
  char buf[64];
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  std::snprintf(buf, sizeof buf, ".%06ld", frac);
  out += buf;
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    // The sign is taken off first so that both parts print as positive: -12600 seconds becomes
    // "-03:30".
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    out += buf;
  }
  return out;
}

}  // namespace host
