// pkg/timecell/timestamp.h
//
// parseTimestamp: reads one time cell of a log search result as an instant.
//
// A cell is trimmed of white space and then of any mix of double and single quotes at both ends.
// The text is then tried, in this order, as a compact digit string (8, 12, 14, 17, 20 or 23
// ASCII digits, local time), by the zone patterns, by the local patterns (local time), as a
// syslog stamp (local time, current year), and finally as a number counting seconds,
// milliseconds, microseconds or nanoseconds since 1970 (the unit follows from the magnitude of
// the integer part). The first reader that accepts the text gives the answer.
//
// Local time is the process's own zone (TZ, or the system's setting when TZ is unset), read once
// on first use; see local_zone.h for how skipped and repeated wall times are resolved.
//
// Failures: "timestamp column is empty" when nothing is left after trimming, and
// "unsupported timestamp format %q" (the trimmed text, quoted with backslash escapes) when no
// form fits. A failed Result never carries an instant; callers that need one use the zero
// instant of the year 1 (base::Instant::YearOneZero()).
//
// Thread safety: every function here may be called from any number of threads at once.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/instant.h"

namespace plugin {

class LocalZone;

// What a reading depends on besides the cell, for tests and tools. Fields left empty take the
// process's values.
struct TimestampContext {
  const LocalZone* zone = nullptr;   // nullptr: the process's local zone. Must outlive the call.
  std::optional<base::Instant> now;  // empty: the system clock (only syslog stamps read it)
};

base::Result<base::Instant> parseTimestamp(std::string_view cell);
base::Result<base::Instant> parseTimestamp(std::string_view cell, const TimestampContext& ctx);

}  // namespace plugin
