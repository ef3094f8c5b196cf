// pkg/timecell/test_util.h (tests only): instants from readable texts, and the C library's own
// reading of local time as an independent reference.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>

#include "base/instant.h"

namespace base {
inline std::ostream& operator<<(std::ostream& os, const Instant& t) {
  return os << "Instant{" << t.seconds << ", " << t.nanos << "}";
}
}  // namespace base

namespace plugin {
namespace testutil {

struct Wall {
  int year, month, day, hour, min, sec;
  int32_t nanos;
};

// "YYYY-MM-DD hh:mm:ss[.fffffffff]" (fraction: exactly nine digits, or none).
inline Wall ParseWall(const std::string& s) {
  Wall w{};
  int n = std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d.%d", &w.year, &w.month, &w.day, &w.hour, &w.min,
                      &w.sec, &w.nanos);
  if (n < 6) std::abort();
  if (n == 6) w.nanos = 0;
  return w;
}

inline std::tm ToTm(const Wall& w) {
  std::tm tm{};
  tm.tm_year = w.year - 1900;
  tm.tm_mon = w.month - 1;
  tm.tm_mday = w.day;
  tm.tm_hour = w.hour;
  tm.tm_min = w.min;
  tm.tm_sec = w.sec;
  tm.tm_isdst = -1;
  return tm;
}

// The instant of a UTC reading.
inline base::Instant Utc(const std::string& s) {
  const Wall w = ParseWall(s);
  std::tm tm = ToTm(w);
  return base::Instant{static_cast<int64_t>(timegm(&tm)), w.nanos};
}

// Sets TZ for the life of the object (and the C library's view of it).
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    const char* old = std::getenv("TZ");
    if (old != nullptr) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

// The instant the C library gives a local reading under the zone `tz` (wall times that exist
// exactly once only).
inline base::Instant LocalByLibc(const char* tz, const std::string& s) {
  ScopedTz scoped(tz);
  const Wall w = ParseWall(s);
  std::tm tm = ToTm(w);
  return base::Instant{static_cast<int64_t>(std::mktime(&tm)), w.nanos};
}

}  // namespace testutil
}  // namespace plugin
