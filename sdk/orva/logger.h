// sdk/orva/logger.h
//
// The library's Logger: four printf-style operations. Formats use printf placeholders ("%s" with
// a const char*, "%d" with an int, "%lld" with a long long); callers pass std::string values as
// .c_str().
//
// GetStdLogger(level) returns the process-wide standard-output logger, made by the first call
// (its level wins for the life of the process). Each of its lines is one write of
//   <time> " " <LEVEL> " " <message> "\n"
// with the time in the fixed UTC+8 zone (2024-03-05T09:07:02.045+0800, see timeutil.h) and
// LEVEL one of DEBUG (printed when level == 1), INFO (level <= 2), WARN (level <= 3), ERROR
// (level <= 4). A failed write is ignored.
//
// Thread safety: every Logger must allow calls from any number of threads.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>

namespace orva {

enum class LogLevel { kDebug = 1, kInfo = 2, kWarn = 3, kError = 4 };

class Logger {
 public:
  virtual ~Logger() = default;

  void Debugf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Errorf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Infof(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Warnf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // One log line at `level`; `args` matches `format`. Implementations decide whether to print.
  virtual void Logv(LogLevel level, const char* format, va_list args) = 0;
};

// The built-in logger. Writes to standard output, or to `out` (a file descriptor) when given.
class StdOutLogger : public Logger {
 public:
  explicit StdOutLogger(int level, int out_fd = 1) : level_(level), fd_(out_fd) {}
  void Logv(LogLevel level, const char* format, va_list args) override;
  int level() const { return level_; }

  // True when a line of `line_level` is printed at logger level `level`.
  static bool Enabled(int level, LogLevel line_level);

 private:
  const int level_;
  const int fd_;
};

// The process-wide standard-output logger (see above). Never destroyed.
std::shared_ptr<Logger> GetStdLogger(int level);

// Formats printf-style into a std::string.
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StringPrintV(const char* format, va_list args);

}  // namespace orva
