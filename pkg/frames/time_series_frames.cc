#include "pkg/frames/time_series_frames.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>

#include "host/data/buffer_pool.h"
#include "host/data/long_to_wide.h"
#include "pkg/frames/column_scan.h"
#include "pkg/frames/columns.h"
#include "pkg/frames/slice_reader.h"
#include "pkg/timecell/readers.h"
#include "pkg/timecell/timestamp.h"

namespace plugin {

using frames_internal::CellColumn;
using frames_internal::kSliceRows;
using frames_internal::kTwoThreadRows;

namespace {

constexpr std::string_view kFrameName = "time_series";

// The field every time-series frame's time is in, whatever the time column's name.
constexpr std::string_view kTimeField = "time";

// A time cell as parseTimestamp reads it; false where it refuses the cell.
bool readTimeCell(std::string_view cell, base::Instant* at) {
  // The two commonest forms read as parseTimestamp reads them, untrimmed (see readers.h).
  if (readers::readCommonTimestamp(cell, at)) return true;
  base::Result<base::Instant> t = parseTimestamp(cell);
  if (!t.ok()) return false;
  *at = *t;
  return true;
}

// ---- Rows in any order: sorted first ----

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

// The frames of rows in any order, from a sorted view of them: the long frame, then (with label
// columns) its wide form.
base::Result<std::vector<host::Frame>> framesOfSortedRows(const LogRows& rows,
                                                          const std::string& time_column) {
  std::vector<host::Frame> frames(1);
  host::Frame& frame = frames[0];
  frame.name = std::string(kFrameName);

  TimeOrder sorted = orderByTime(rows, time_column);
  frames_internal::ClassifiedColumns columns =
      frames_internal::classifyColumns(rows, sorted.order[0], time_column);
  if (columns.numeric.empty()) {
    return base::MakeError("time series format requires at least one numeric value column");
  }

  host::TimeColumn times = host::TakeTimeColumn(rows.size());
  for (uint32_t i : sorted.order) {
    if (!sorted.parsed[i].ok()) {
      host::Recycle(std::move(times));
      // The reserved names need no escaping, so quoting is plain.
      return base::Wrap(sorted.parsed[i].error(),
                        "time column \"" + time_column + "\" must contain a supported timestamp");
    }
    times.push_back(*sorted.parsed[i]);
  }

  frame.fields.reserve(1 + columns.text.size() + columns.numeric.size());
  frame.fields.push_back(host::Field::Time(std::string(kTimeField), std::move(times)));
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

// ---- Rows in time order: read once, as they come ----

// The frames of rows that come in time order, read slice by slice in row order: with label
// columns the wide frame is filled row by row (host::LongToWideBuilder), without them the long
// frame's columns grow. Sorting them would change nothing (the sort keeps rows of equal instants
// in their order), the earliest row is the first, and so the first row's columns are the ones
// the frames are made of.
//
// A column's class is taken from the first slice (see Classify). The reading gives up (ok()
// turns false) at the first row that proves the rows are not in time order or a class wrong, or
// whose time cell parseTimestamp refuses; the frames are then built from the rows sorted, which
// also tells the error, if any. So does a first slice without a number.
class InOrderFrames {
 public:
  // From the first row of `rows`, whose time column is `time_column`. `expected_rows`: the final
  // row count, or an estimate of it.
  InOrderFrames(const LogRows& rows, ColumnId time_column, size_t expected_rows)
      : expected_rows_(expected_rows) {
    ids_.push_back(time_column);
    std::vector<ColumnId> candidates;
    const std::string_view time_name = rows.column_name(time_column);
    for (LogRow::Cell cell : rows[0]) {
      if (isTimeColumnName(cell.name) || cell.name == time_name || isHiddenColumn(cell.name)) {
        continue;
      }
      candidates.push_back(cell.column);
    }
    std::sort(candidates.begin(), candidates.end(),
              [&](ColumnId a, ColumnId b) { return rows.column_name(a) < rows.column_name(b); });
    for (ColumnId id : candidates) {
      ids_.push_back(id);
      names_.emplace_back(rows.column_name(id));
    }
  }
  ~InOrderFrames() { Drop(); }
  InOrderFrames(const InOrderFrames&) = delete;
  InOrderFrames& operator=(const InOrderFrames&) = delete;

  // The columns to read: the time column, then the candidate columns by name.
  const std::vector<ColumnId>& ids() const { return ids_; }
  // (Also read by the building thread while the reading thread feeds: it then stops handing
  // slices over once the reading has given up.)
  bool ok() const { return ok_.load(std::memory_order_relaxed); }

  // The next slice of rows: slice[k] holds the texts of ids()[k].
  void Feed(const std::vector<CellColumn>& slice) {
    if (!ok()) return;
    const size_t n = slice[0].size();
    // The time cells first: in order, each read.
    times_.resize(n);
    for (size_t r = 0; r < n; ++r) {
      if (!readTimeCell(slice[0][r], &times_[r]) || times_[r] < last_) return GiveUp();
      last_ = times_[r];
    }
    if (!classified_ && !Classify(slice)) return GiveUp();
    for (Label& label : labels_) {
      if (!label.empty_so_far) continue;
      // Still a label while its cells are empty, and for good once one is text.
      bool any = false;
      scratch_.resize(n);
      if (!frames_internal::readNumbers(slice[label.at], scratch_.data(), &any)) {
        label.empty_so_far = false;
      } else if (any) {
        return GiveUp();
      }
    }
    if (labels_.empty()) return AppendLong(slice);
    if (!wide_) StartWide();
    for (Value& v : values_) {
      bool any = false;
      v.slice.resize(n);
      if (!frames_internal::readNumbers(slice[v.at], v.slice.data(), &any)) return GiveUp();
    }
    std::vector<std::string_view>& factors = factor_values_;
    factors.resize(labels_.size());
    for (size_t r = 0; r < n; ++r) {
      for (size_t k = 0; k < labels_.size(); ++k) factors[k] = slice[labels_[k].at][r];
      // (No error: the rows are in time order, and column names are distinct.)
      if (!wide_->AddRow(times_[r], factors.data()).ok()) return GiveUp();
      for (size_t j = 0; j < values_.size(); ++j) wide_->SetFloat(j, values_[j].slice[r]);
    }
  }

  // The frames of the rows fed. REQUIRES: ok(), and at least one row was fed.
  base::Result<std::vector<host::Frame>> Finish() && {
    std::vector<host::Frame> frames(1);
    if (wide_) {
      ASSIGN_OR_RETURN(frames[0], std::move(*wide_).Finish());
      return frames;
    }
    host::Frame& frame = frames[0];
    frame.name = std::string(kFrameName);
    frame.meta = host::FrameMeta{"timeseries-wide", {0, 0}};
    frame.fields.push_back(host::Field::Time(std::string(kTimeField), std::move(long_times_)));
    for (Value& v : values_) {
      frame.fields.push_back(host::Field::Float(std::move(v.name), std::move(v.column)));
    }
    return frames;
  }

 private:
  struct Label {
    std::string name;
    size_t at;          // in ids_ and in each slice
    bool empty_so_far;  // no cell but empty ones yet: a number would make it a value column
  };
  struct Value {
    std::string name;
    size_t at;
    std::vector<std::optional<double>> slice;  // the values of the slice being read (wide)
    host::FloatColumn column = {};             // the values of all rows so far (long)
  };

  // The class of each column, from its first cell in the first slice that is not empty: a
  // number makes a value column, text a label column; a column of empty cells is a label column
  // until a number shows. False without a value column.
  bool Classify(const std::vector<CellColumn>& slice) {
    classified_ = true;
    scratch_.resize(slice[0].size());
    for (size_t k = 0; k < names_.size(); ++k) {
      const size_t at = k + 1;
      bool any = false;
      if (!frames_internal::readNumbers(slice[at], scratch_.data(), &any)) {
        // Text before any number, or after one: a label column either way (no number column
        // holds text).
        labels_.push_back({std::move(names_[k]), at, false});
      } else if (any) {
        values_.push_back({std::move(names_[k]), at, {}});
      } else {
        labels_.push_back({std::move(names_[k]), at, true});
      }
    }
    return !values_.empty();
  }

  // Without labels, the long frame's columns grow by the slice.
  void AppendLong(const std::vector<CellColumn>& slice) {
    const size_t n = slice[0].size();
    if (long_times_.capacity() == 0) long_times_ = host::TakeTimeColumn(expected_rows_);
    long_times_.insert(long_times_.end(), times_.begin(), times_.end());
    for (Value& v : values_) {
      if (v.column.capacity() == 0) v.column = host::TakeFloatColumn(expected_rows_);
      const size_t start = v.column.size();
      v.column.resize(start + n);
      bool any = false;
      if (!frames_internal::readNumbers(slice[v.at], v.column.data() + start, &any)) {
        return GiveUp();
      }
    }
  }

  // The wide frame, with room for the wide rows the first slice suggests: as many per row as it
  // has distinct instants per row, and an eighth more.
  void StartWide() {
    size_t distinct = times_.empty() ? 0 : 1;
    for (size_t r = 1; r < times_.size(); ++r) distinct += times_[r - 1] < times_[r];
    const size_t rows = std::max(expected_rows_, times_.size());
    const size_t wide_rows = times_.empty() ? 0 : rows / times_.size() * distinct;
    std::vector<std::string> factor_names;
    for (const Label& label : labels_) factor_names.push_back(label.name);
    std::vector<host::LongToWideBuilder::ValueField> value_fields;
    for (const Value& v : values_) {
      value_fields.push_back({v.name, host::FieldType::kNullableFloat64});
    }
    wide_.emplace(std::string(kFrameName), std::string(kTimeField), std::move(factor_names),
                  std::move(value_fields), wide_rows + wide_rows / 8 + distinct);
  }

  void GiveUp() {
    ok_.store(false, std::memory_order_relaxed);
    Drop();
  }

  // Hands what was built back to the pools.
  void Drop() {
    wide_.reset();
    host::Recycle(std::move(long_times_));
    for (Value& v : values_) host::Recycle(std::move(v.column));
  }

  size_t expected_rows_;
  std::vector<ColumnId> ids_;
  std::vector<std::string> names_;  // of the candidate columns, until they are classified
  bool classified_ = false;
  std::vector<Label> labels_;  // by name
  std::vector<Value> values_;  // by name
  std::atomic<bool> ok_{true};
  // The time of the row read last; none before the first (no instant is earlier).
  base::Instant last_{std::numeric_limits<int64_t>::min(), 0};
  std::vector<base::Instant> times_;  // the time cells of the slice being read
  std::vector<std::optional<double>> scratch_;
  std::vector<std::string_view> factor_values_;
  std::optional<host::LongToWideBuilder> wide_;
  host::TimeColumn long_times_;
};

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

struct TimeSeriesFramesBuilder::State {
  bool set_up = false;
  // The rows read in time order; none when the first row has no time column.
  std::optional<InOrderFrames> in_order;
  // The reading thread, while the rows are built (slice_reader.h): it feeds `in_order`, which
  // the building thread touches no more until the reader has ended. None for a small answer,
  // read in Finish.
  std::unique_ptr<frames_internal::SliceReader> reader;

  void SetUp(const LogRows& rows, size_t expected_rows) {
    set_up = true;
    std::optional<std::string> time_column = findTimeColumn(rows);
    if (time_column) in_order.emplace(rows, *rows.FindColumn(*time_column), expected_rows);
  }
};

TimeSeriesFramesBuilder::TimeSeriesFramesBuilder() : state_(std::make_unique<State>()) {}
TimeSeriesFramesBuilder::~TimeSeriesFramesBuilder() = default;

void TimeSeriesFramesBuilder::OnRows(const LogRows& rows, size_t first, size_t count,
                                     size_t expected_rows) {
  State& s = *state_;
  if (!s.set_up) {
    // Only a large answer is worth a thread; a small one is read in Finish.
    if (expected_rows < kTwoThreadRows || rows.empty()) return;
    s.SetUp(rows, std::max(expected_rows, first + count));
    if (!s.in_order || !s.in_order->ok()) return;
    s.reader = std::make_unique<frames_internal::SliceReader>(
        s.in_order->ids(),
        [&s](const std::vector<CellColumn>& cells, size_t) { s.in_order->Feed(cells); });
  }
  // Rows that proved out of order (or a class wrong) are read again, sorted, in Finish: the
  // reading thread has nothing more to do.
  if (s.reader && !s.in_order->ok()) s.reader.reset();
  if (s.reader) s.reader->Feed(rows, first + count);
}

void TimeSeriesFramesBuilder::OnRowsDropped() { state_ = std::make_unique<State>(); }

base::Result<std::vector<host::Frame>> TimeSeriesFramesBuilder::Finish(const LogRows& rows) {
  State& s = *state_;
  if (rows.empty()) {
    std::vector<host::Frame> frames(1);
    frames[0].name = std::string(kFrameName);
    return frames;
  }
  std::optional<std::string> time_column = findTimeColumn(rows);
  if (!time_column) {
    return base::MakeError(
        "time series format requires a time column named \"time\", \"time_sec\", "
        "\"timestamp\", or \"_timestamp_\"; for Orva use: select __time__ as time, ...");
  }

  if (s.set_up) {
    // The rows not watched yet, then the reading thread ends.
    if (s.reader && s.in_order->ok()) s.reader->Feed(rows, rows.size());
    if (s.reader) s.reader->End();
  } else {
    // Nothing read yet: the rows in order here, as long as they stay in order.
    s.SetUp(rows, rows.size());
    std::vector<CellColumn> slice;
    for (size_t first = 0; first < rows.size() && s.in_order->ok(); first += kSliceRows) {
      rows.GatherColumns(s.in_order->ids(), first, std::min(kSliceRows, rows.size() - first),
                         &slice);
      s.in_order->Feed(slice);
    }
  }
  if (s.in_order->ok()) return std::move(*s.in_order).Finish();
  s.in_order.reset();
  return framesOfSortedRows(rows, *time_column);
}

base::Result<std::vector<host::Frame>> buildTimeSeriesFrames(const LogRows& rows) {
  TimeSeriesFramesBuilder builder;
  return builder.Finish(rows);
}

}  // namespace plugin
