// sdk/orva/timeutil.h
//
// The library's time texts and back-off timer.
//
//  - Time stamps: the time converted to the fixed zone "beijing" (UTC+8, no daylight saving) and
//    printed as YYYY-MM-DDTHH:MM:SS.mmm followed by the literal "+0800",
//    e.g. 2024-03-05T09:07:02.045+0800.
//  - makeRandomTimer(n): the delay before retry n of a shipping batch: n < 1 counts as 1; base =
//    200 * 2^n ms for n < 10, else 0; delay = base + base * r with r uniform in [0, 1); 0 or more
//    than 90,000 ms becomes 90,000 ms; truncated to whole ms. The caller waits that long (or
//    less, when cancelled) on its own timer or condition variable.
//
// Thread safety: all functions may be called from any number of threads.
#pragma once

#include <chrono>
#include <string>

namespace orva {

using SystemTime = std::chrono::system_clock::time_point;

// The library's time-stamp text of `t` (the layout above).
std::string formatTime(SystemTime t);
// formatTime of the current time.
std::string nowString();

// The HTTP date form of `t` in UTC: "Tue, 05 Mar 2024 01:02:03 GMT".
std::string httpDate(SystemTime t);

// The back-off delay for retry count `n` with the random fraction `r` in [0, 1).
std::chrono::milliseconds randomTimerDelay(int n, double r);
// randomTimerDelay(n, r) with r from the process's ordinary (non-cryptographic) generator.
std::chrono::milliseconds makeRandomTimer(int n);

// A uniformly drawn whole number in [lo, hi] from the process's ordinary generator.
int randomInt(int lo, int hi);

}  // namespace orva
