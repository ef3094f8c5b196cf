// pkg/frames/time_series_frames.h
//
// Time-series frames: the rows sorted by their time column, numeric columns as values and text
// columns as labels. Without label columns the answer is the sorted long frame ("time", then
// the value fields); with label columns it is the wide frame made by host::LongToWide. Either
// way the frame is named "time_series" and has frame type "timeseries-wide".
//
// Error texts:
//   time series format requires a time column named "time", "time_sec", "timestamp", or
//     "_timestamp_"; for Orva use: select __time__ as time, ...
//   time series format requires at least one numeric value column
//   time column "<name>" must contain a supported timestamp: <reader's error>
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "host/data/frame.h"
#include "pkg/frames/log_row.h"

namespace plugin {

// One frame on success. No rows: one frame "time_series" with no fields and no meta.
base::Result<std::vector<host::Frame>> buildTimeSeriesFrames(const LogRows& rows);

// The first of kTimeColumnNames that the first row holds (an empty cell counts), or none.
std::optional<std::string> findTimeColumn(const LogRows& rows);

// Sorts `rows` in place by their `time_column` cell: two rows whose cells parseTimestamp
// reads are ordered by instant; otherwise by the raw cells' bytes. Rows with equal instants
// keep their relative order. Each cell is read once.
void sortLogs(LogRows& rows, std::string_view time_column);

}  // namespace plugin
