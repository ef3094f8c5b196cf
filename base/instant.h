// base/instant.h
//
// Instant: a point in time with nanosecond precision, held as signed 64-bit seconds since
// 1970-01-01T00:00:00Z plus nanoseconds in [0, 1e9). Every year from 1 to 9999 (and far beyond)
// is represented exactly; the zero Instant of the year 1 is what an empty time cell gets.
//
// Thread safety: a plain value.
#pragma once

#include <cstdint>

namespace base {

struct Instant {
  int64_t seconds = 0;  // since the Unix epoch, may be negative
  int32_t nanos = 0;    // 0 .. 999'999'999

  // 0001-01-01T00:00:00Z, the zero value of a time cell.
  static constexpr Instant YearOneZero() { return Instant{-62135596800LL, 0}; }

  // Nanoseconds since the epoch computed in 64-bit arithmetic that wraps around on overflow
  // (as Go's time.Time.UnixNano does for out-of-range times). No undefined behaviour.
  constexpr int64_t UnixNanoWrapping() const {
    uint64_t s = static_cast<uint64_t>(seconds) * 1000000000ULL;
    return static_cast<int64_t>(s + static_cast<uint64_t>(static_cast<int64_t>(nanos)));
  }
  // Milliseconds since the epoch (floor division), as Go's UnixMilli: 64-bit arithmetic that
  // wraps around for instants beyond about 292 million years. No undefined behaviour.
  constexpr int64_t UnixMilli() const {
    uint64_t s = static_cast<uint64_t>(seconds) * 1000ULL;
    return static_cast<int64_t>(s + static_cast<uint64_t>(static_cast<int64_t>(nanos / 1000000)));
  }

  friend constexpr bool operator==(const Instant& a, const Instant& b) {
    return a.seconds == b.seconds && a.nanos == b.nanos;
  }
  friend constexpr bool operator!=(const Instant& a, const Instant& b) { return !(a == b); }
  friend constexpr bool operator<(const Instant& a, const Instant& b) {
    return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanos < b.nanos);
  }
  friend constexpr bool operator>(const Instant& a, const Instant& b) { return b < a; }
  friend constexpr bool operator<=(const Instant& a, const Instant& b) { return !(b < a); }
  friend constexpr bool operator>=(const Instant& a, const Instant& b) { return !(a < b); }
};

}  // namespace base
