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
// The frames of rows at hand:
//
//   base::Result<std::vector<host::Frame>> frames = plugin::buildTimeSeriesFrames(rows);
//
// The same frames built while the rows are read: the builder watches the rows as they are made
// (RowsWatcher, log_row.h) and, for a large answer, reads them on a thread of its own meanwhile;
// Finish reads what it has not seen yet and ends that thread.
//
//   plugin::TimeSeriesFramesBuilder series;
//   base::Result<LogRows> rows = runLogQuery(..., &series);
//   if (rows.ok()) frames = series.Finish(*rows);
//
// Rows that come in time order (a query that orders by time) are read once, as they come: the
// wide frame is filled row by row, and no column as long as the rows is kept beside it. Other
// rows are sorted first, which needs their time and value columns whole.
//
// Thread safety: buildTimeSeriesFrames, findTimeColumn and sortLogs are pure functions (sortLogs
// changes only its argument). A TimeSeriesFramesBuilder is used by one thread (the one building
// the rows, then calling Finish); its own thread ends in Finish or, at the latest, in its
// destructor.
#pragma once

#include <memory>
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

class TimeSeriesFramesBuilder final : public RowsWatcher {
 public:
  TimeSeriesFramesBuilder();
  ~TimeSeriesFramesBuilder() override;
  TimeSeriesFramesBuilder(const TimeSeriesFramesBuilder&) = delete;
  TimeSeriesFramesBuilder& operator=(const TimeSeriesFramesBuilder&) = delete;

  void OnRows(const LogRows& rows, size_t first, size_t count, size_t expected_rows) override;
  // Ends the reading thread (dropping what it has not read) and forgets the rows: the builder
  // then stands as if new.
  void OnRowsDropped() override;

  // The frames of `rows` (buildTimeSeriesFrames'): the rows watched so far and the rest (all of
  // them when none were watched). Call once. REQUIRES: `rows` is the LogRows watched, now
  // complete.
  base::Result<std::vector<host::Frame>> Finish(const LogRows& rows);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace plugin
