/*
 * Formats printf-style messages and writes them as whole lines to a file descriptor. The level
 * methods, stamped out by one macro, gather their arguments into a va_list and call the virtual
 * Logv. StdOutLogger's Logv checks the level first, so a suppressed line costs no formatting.
 */
#include "sdk/orva/logger.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "sdk/orva/timeutil.h"

namespace orva {

std::string StringPrintV(const char* format, va_list args) {
  va_list copy;
  // The first vsnprintf uses up the list it is given, so it gets a copy and args stays fresh for
  // the second pass.
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  // n leaves out the terminator: 255 characters still fit in small, while 256 need the second
  // pass.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n), '\0');
  // The extra byte is for vsnprintf's terminator, which lands on the '\0' the string already keeps
  // after its last character.
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

std::string StringPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = StringPrintV(format, args);
  va_end(args);
  return out;
}

#define ZO_LOGGER_FORWARD(Name, Level)         \
  void Logger::Name(const char* format, ...) { \
    va_list args;                              \
    va_start(args, format);                    \
    Logv(Level, format, args);                 \
    va_end(args);                              \
  }
ZO_LOGGER_FORWARD(Debugf, LogLevel::kDebug)
ZO_LOGGER_FORWARD(Errorf, LogLevel::kError)
ZO_LOGGER_FORWARD(Infof, LogLevel::kInfo)
ZO_LOGGER_FORWARD(Warnf, LogLevel::kWarn)
#undef ZO_LOGGER_FORWARD

bool StdOutLogger::Enabled(int level, LogLevel line_level) {
  switch (line_level) {
    case LogLevel::kDebug:
      // An exact match, unlike the other levels: a level of 0 or -1 prints INFO and above but no
      // DEBUG.
      return level == 1;
    case LogLevel::kInfo:
      return level <= 2;
    case LogLevel::kWarn:
      return level <= 3;
    case LogLevel::kError:
      return level <= 4;
  }
  return false;
}

namespace {
const char* LevelWord(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kWarn:
      return "WARN";
    case LogLevel::kError:
      return "ERROR";
  }
  return "";
}
}  // namespace

void StdOutLogger::Logv(LogLevel level, const char* format, va_list args) {
  if (!Enabled(level_, level)) return;
  std::string line = nowString();
  line += ' ';
  line += LevelWord(level);
  line += ' ';
  line += StringPrintV(format, args);
  line += '\n';
  // One write per line; a failed or short write is ignored.
  ssize_t written = ::write(fd_, line.data(), line.size());
  (void)written;
}

std::shared_ptr<Logger> GetStdLogger(int level) {
  // Both objects are allocated and never freed, so the logger stays usable while other statics are
  // destroyed at exit.
  static std::mutex* mu = new std::mutex;
  static std::shared_ptr<Logger>* logger = new std::shared_ptr<Logger>;
  std::lock_guard<std::mutex> lock(*mu);
  if (!*logger) *logger = std::make_shared<StdOutLogger>(level);
  return *logger;
}

}  // namespace orva
