/*
 * Turns time points into the library's time stamps and HTTP dates, and draws the random back-off
 * delays. Both texts go through Split and gmtime_r, so the machine's time zone has no influence.
 * The random functions share one generator, which is used only under its mutex.
 */
#include "sdk/orva/timeutil.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

namespace orva {
namespace {

constexpr int64_t kBeijingOffsetSeconds = 8 * 3600;

// Splits `t` into seconds (floor) and milliseconds.
void Split(SystemTime t, int64_t* secs, int* millis) {
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  int64_t s = ms / 1000;
  int64_t rem = ms % 1000;
  // Division truncates towards zero, so times before 1970 need this step: -1 ms gives 0 s and -1
  // ms, corrected to -1 s and 999 ms.
  if (rem < 0) {
    rem += 1000;
    s -= 1;
  }
  *secs = s;
  *millis = static_cast<int>(rem);
}

std::mt19937_64& Generator() {
  // Never deleted, so it can still be used while static objects are destroyed.
  static std::mt19937_64* gen = new std::mt19937_64(std::random_device{}());
  return *gen;
}
std::mutex& GeneratorMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

}  // namespace

std::string formatTime(SystemTime t) {
  int64_t secs;
  int millis;
  Split(t, &secs, &millis);
  time_t shifted = static_cast<time_t>(secs + kBeijingOffsetSeconds);
  struct tm tm;
  gmtime_r(&shifted, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d+0800", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buf;
}

std::string nowString() { return formatTime(std::chrono::system_clock::now()); }

std::string httpDate(SystemTime t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int64_t secs;
  int millis;
  Split(t, &secs, &millis);
  time_t tt = static_cast<time_t>(secs);
  struct tm tm;
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::chrono::milliseconds randomTimerDelay(int n, double r) {
  if (n < 1) n = 1;
  double base = n < 10 ? 200.0 * std::pow(2.0, n) : 0.0;
  double delay = base + base * r;
  // A base of 0 means n was 10 or more and must become the longest wait, not none. For n = 8 and r
  // = 0.9, 51200 + 46080 = 97280 is cut to 90000.
  if (delay == 0 || delay > 90000) delay = 90000;
  return std::chrono::milliseconds(static_cast<int64_t>(std::trunc(delay)));
}

std::chrono::milliseconds makeRandomTimer(int n) {
  double r;
  {
    std::lock_guard<std::mutex> lock(GeneratorMutex());
    r = std::uniform_real_distribution<double>(0.0, 1.0)(Generator());
  }
  return randomTimerDelay(n, r);
}

// Both ends can be drawn; lo must not exceed hi.
int randomInt(int lo, int hi) {
  std::lock_guard<std::mutex> lock(GeneratorMutex());
  return std::uniform_int_distribution<int>(lo, hi)(Generator());
}

}  // namespace orva
