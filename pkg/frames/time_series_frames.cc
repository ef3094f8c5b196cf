#include "pkg/frames/time_series_frames.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>

#include "host/data/buffer_pool.h"
#include "host/data/long_to_wide.h"
#include "pkg/frames/column_scan.h"
#include "pkg/frames/columns.h"
#include "pkg/timecell/readers.h"
#include "pkg/timecell/timestamp.h"

namespace plugin {

namespace {

constexpr std::string_view kFrameName = "time_series";

// The time cell of every row, read once, and the rows' order by those readings.
struct TimeOrder {
  frames_internal::CellColumn raw;
  std::vector<base::Result<base::Instant>> parsed;
  std::vector<uint32_t> order;  // order[i]: the row that comes i-th
};

TimeOrder orderByTime(const LogRows& rows, std::string_view time_column) {
  TimeOrder t;
  std::optional<ColumnId> id = rows.FindColumn(time_column);
  t.raw = id ? std::move(rows.GatherColumns({*id})[0]) : frames_internal::CellColumn(rows.size());
  t.parsed.reserve(rows.size());
  bool all_read = true;
  for (std::string_view cell : t.raw) {
    // The two commonest forms read as parseTimestamp reads them, untrimmed (see readers.h).
    if (base::Instant at; readers::readCommonTimestamp(cell, &at)) {
      t.parsed.push_back(at);
      continue;
    }
    t.parsed.push_back(parseTimestamp(cell));
    all_read = all_read && t.parsed.back().ok();
  }
  t.order.resize(rows.size());
  std::iota(t.order.begin(), t.order.end(), 0u);
  if (all_read) {
    std::stable_sort(t.order.begin(), t.order.end(),
                     [&](uint32_t i, uint32_t j) { return *t.parsed[i] < *t.parsed[j]; });
  } else {
    // Rows whose cells do not read compare by their raw text. Mixed with instants this is no
    // strict weak order, which a merge sort (unlike std::sort's unguarded partition) handles
    // without leaving the range; the result is some order consistent with most comparisons.
    std::stable_sort(t.order.begin(), t.order.end(), [&](uint32_t i, uint32_t j) {
      if (t.parsed[i].ok() && t.parsed[j].ok()) return *t.parsed[i] < *t.parsed[j];
      return t.raw[i] < t.raw[j];
    });
  }
  return t;
}

}  // namespace

std::optional<std::string> findTimeColumn(const LogRows& rows) {
  if (rows.empty()) return std::nullopt;
  LogRow first = rows[0];
  for (std::string_view name : kTimeColumnNames) {
    if (first.Has(name)) return std::string(name);
  }
  return std::nullopt;
}

void sortLogs(LogRows& rows, std::string_view time_column) {
  rows.Permute(orderByTime(rows, time_column).order);
}

base::Result<std::vector<host::Frame>> buildTimeSeriesFrames(const LogRows& rows) {
  std::vector<host::Frame> frames(1);
  host::Frame& frame = frames[0];
  frame.name = std::string(kFrameName);
  if (rows.empty()) return frames;

  std::optional<std::string> time_column = findTimeColumn(rows);
  if (!time_column) {
    return base::MakeError(
        "time series format requires a time column named \"time\", \"time_sec\", "
        "\"timestamp\", or \"_timestamp_\"; for Orva use: select __time__ as time, ...");
  }

  TimeOrder sorted = orderByTime(rows, *time_column);
  frames_internal::ClassifiedColumns columns =
      frames_internal::classifyColumns(rows, sorted.order[0], *time_column);
  if (columns.numeric.empty()) {
    return base::MakeError("time series format requires at least one numeric value column");
  }

  host::TimeColumn times = host::TakeTimeColumn(rows.size());
  for (uint32_t i : sorted.order) {
    if (!sorted.parsed[i].ok()) {
      // The reserved names need no escaping, so quoting is plain.
      return base::Wrap(sorted.parsed[i].error(),
                        "time column \"" + *time_column + "\" must contain a supported timestamp");
    }
    times.push_back(*sorted.parsed[i]);
  }

  frame.fields.reserve(1 + columns.text.size() + columns.numeric.size());
  frame.fields.push_back(host::Field::Time("time", std::move(times)));
  for (size_t k = 0; k < columns.text.size(); ++k) {
    host::StringColumn texts = host::TakeStringColumn(rows.size());
    for (uint32_t i : sorted.order) texts.emplace_back(columns.text_cells[k][i]);
    frame.fields.push_back(host::Field::String(columns.text[k], std::move(texts)));
  }
  for (size_t k = 0; k < columns.numeric.size(); ++k) {
    host::FloatColumn values = host::TakeFloatColumn(rows.size());
    for (uint32_t i : sorted.order) values.push_back(columns.numeric_values[k][i]);
    host::Recycle(std::move(columns.numeric_values[k]));
    frame.fields.push_back(host::Field::Float(columns.numeric[k], std::move(values)));
  }

  if (columns.text.empty()) {
    frame.meta = host::FrameMeta{"timeseries-wide", {0, 0}};
    return frames;
  }
  ASSIGN_OR_RETURN(host::Frame wide, host::LongToWide(frame));
  host::Recycle(std::exchange(frames[0], std::move(wide)));
  return frames;
}

}  // namespace plugin
