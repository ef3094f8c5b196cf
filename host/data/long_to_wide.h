// host/data/long_to_wide.h
//
// Converts a long time-series frame (one time column, label columns of text, value columns of
// floats) to the wide shape: one time field of distinct sorted instants and one nullable float
// field per value column and combination of label values.
//
// LongToWide converts a frame at hand. LongToWideBuilder makes the same wide frame from the long
// frame's rows handed over one at a time, without the long frame itself: a builder that reads
// its rows in time order can fill the wide frame as it reads them, and never holds a column as
// long as the rows.
//
//   host::LongToWideBuilder wide("time_series", "time", {"host"},
//                                {{"cnt", host::FieldType::kNullableFloat64}}, expected_rows);
//   for (each row, in time order) {
//     std::string_view host_value = ...;
//     RETURN_IF_ERROR(wide.AddRow(time, &host_value));
//     wide.SetFloat(0, cnt);
//   }
//   ASSIGN_OR_RETURN(host::Frame frame, std::move(wide).Finish());
//
// Thread safety: LongToWide is a pure function; a LongToWideBuilder is a plain value, used by
// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/instant.h"
#include "host/data/frame.h"

namespace host {

base::Result<Frame> LongToWide(const Frame& long_frame);

class LongToWideBuilder {
 public:
  // A value field of the long frame: a number (kNullableFloat64) or a time (kTime).
  struct ValueField {
    std::string name;
    FieldType type;
  };

  // The long frame's name and time field's name, its factor (label) fields' names and its value
  // fields, each in the long frame's field order. `expected_rows`: the wide rows to make room
  // for in each field (a hint: fields grow past it).
  LongToWideBuilder(std::string frame_name, std::string time_name,
                    std::vector<std::string> factor_names, std::vector<ValueField> values,
                    size_t expected_rows);
  ~LongToWideBuilder();
  LongToWideBuilder(LongToWideBuilder&&) = default;
  LongToWideBuilder& operator=(LongToWideBuilder&&) = default;

  // The next long row: at `time`, with the factor values factor_values[0 .. factors - 1]. A
  // time later than the row before's starts a new wide row; an equal one stays on its row.
  // Fails as LongToWide fails (a time earlier than the row before's; two factors of one name,
  // at the first row); the builder is then of no more use.
  base::Error AddRow(base::Instant time, const std::string_view* factor_values);

  // Value `value` of the row added last. Every value of every row is set: a later row with the
  // same time and factor values replaces all values of the earlier one, nulls included.
  // REQUIRES: a row was added, and the value field has the type set.
  void SetFloat(size_t value, std::optional<double> v) {
    FloatColumn& col = *std::get_if<FloatColumn>(&fields_[series_first_ + value].values);
    if (col.size() > row_) {  // a second row of this instant and series
      col[row_] = v;
      return;
    }
    if (col.size() < row_) col.resize(row_);  // null where the series had no row
    col.push_back(v);
  }
  void SetTime(size_t value, base::Instant t);

  // The wide frame of the rows added (LongToWide's). Fails when no row was added.
  base::Result<Frame> Finish() &&;

 private:
  std::string frame_name_;
  std::string time_name_;
  std::vector<std::string> factor_names_;
  std::vector<ValueField> values_;
  size_t expected_rows_;
  TimeColumn times_;         // one instant per wide row
  size_t row_ = 0;           // the wide row of the row added last
  size_t series_first_ = 0;  // the first of its series' fields
  // Each series' value fields, in the order the series were first met; a field is only as long
  // as its last row with a value (Finish fills it up).
  std::vector<Field> fields_;

  // The series met so far, found by their factor values, which are hashed and compared where the
  // caller has them (no key is made per row): an open-addressing table of series numbers.
  size_t FindSeries(const std::string_view* factor_values, uint64_t hash) const;
  std::vector<std::string> series_values_;  // series s's factor k at s * factors + k
  std::vector<uint64_t> series_hashes_;     // by series
  std::vector<uint32_t> slots_;             // 1 + a series, or 0 for none; a power of two long
};

}  // namespace host
