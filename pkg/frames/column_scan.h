// pkg/frames/column_scan.h (internal to pkg/frames)
//
// One-pass readings of whole columns, shared by the frame builders so that no cell is read as
// a number or a time more than once: the same scan that decides a column's class keeps the
// values the field is then filled with.
//
// Thread safety: pure functions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/instant.h"
#include "host/data/buffer_pool.h"
#include "pkg/frames/log_row.h"

namespace plugin {
namespace frames_internal {

using CellColumn = std::vector<std::string_view>;

// Reads every cell as a number. `numeric` is the answer of isNumericColumn; only when it holds
// are `values` complete (parseOptionalFloat of each cell).
struct NumberScan {
  bool numeric = false;
  std::vector<std::optional<double>> values;
};

// The same reading fed slice by slice, in row order. Stops reading at the first cell that is
// no number.
class NumberScanner {
 public:
  // The values' buffer is taken at the first number: a column of texts, which fails at its first
  // cell, takes none.
  explicit NumberScanner(size_t rows) : rows_(rows) {}
  bool failed() const { return failed_; }
  void Feed(const CellColumn& cells);
  NumberScan Finish() &&;

 private:
  size_t rows_;
  bool taken_ = false;
  bool failed_ = false;
  bool any_ = false;
  std::vector<std::optional<double>> values_;
};
NumberScan scanNumbers(const CellColumn& cells);

// Reads `cells` as parseOptionalFloat reads them, into out[0 .. cells.size() - 1] (empty cells
// give null), and sets `*any` once a cell is a number. False at the first cell that is neither
// empty nor a number; the values after it are not written.
bool readNumbers(const CellColumn& cells, std::optional<double>* out, bool* any);

// Reads every non-empty cell with parseTimestamp. `timestamps` is the answer of
// isTimestampColumn; only when it holds are `values` complete (empty cells give the zero
// instant of the year 1).
struct TimeScan {
  bool timestamps = false;
  std::vector<base::Instant> values;
};

class TimeScanner {
 public:
  explicit TimeScanner(size_t rows) : values_(host::TakeTimeColumn(rows)) {}
  bool failed() const { return failed_; }
  void Feed(const CellColumn& cells);
  TimeScan Finish() &&;

 private:
  bool failed_ = false;
  bool any_ = false;
  std::vector<base::Instant> values_;
};
TimeScan scanTimes(const CellColumn& cells);

// Calls fn(slice) for consecutive slices of the rows, where slice[k] holds the texts of
// columns[k] for the slice's rows. Keeps memory small for large answers.
inline constexpr size_t kSliceRows = 1024;
template <typename Fn>
void forEachSlice(const LogRows& rows, const std::vector<ColumnId>& columns, Fn&& fn) {
  if (columns.empty()) return;
  std::vector<CellColumn> slice;
  for (size_t first = 0; first < rows.size(); first += kSliceRows) {
    size_t count = std::min(kSliceRows, rows.size() - first);
    rows.GatherColumns(columns, first, count, &slice);
    fn(slice);
  }
}

// Rows from which a builder reads its columns on two threads (below, the thread costs more than
// it saves).
inline constexpr size_t kTwoThreadRows = 8192;

// Calls fn(k, cells, first_row) for every column k of `columns` and every slice of the rows,
// where `cells` holds the texts of columns[k] in the slice's rows from `first_row` on; each
// column's slices come in row order. A large answer's columns are read on two threads, every
// other column each: fn may touch only what belongs to column k (and what is safe from two
// threads, such as the column pools). The second thread ends with the call; when none can be
// started, the calling thread reads every column.
template <typename Fn>
void forEachColumnSlice(const LogRows& rows, const std::vector<ColumnId>& columns, Fn&& fn) {
  auto read = [&](size_t first, size_t step) {
    std::vector<ColumnId> part;
    for (size_t k = first; k < columns.size(); k += step) part.push_back(columns[k]);
    size_t first_row = 0;
    forEachSlice(rows, part, [&](const std::vector<CellColumn>& slice) {
      for (size_t j = 0; j < part.size(); ++j) fn(first + j * step, slice[j], first_row);
      first_row += kSliceRows;
    });
  };
  if (rows.size() >= kTwoThreadRows && columns.size() >= 2) {
    std::thread helper;
    try {
      helper = std::thread([&] { read(1, 2); });
    } catch (const std::system_error&) {
      // no second thread: read every column below
    }
    if (helper.joinable()) {
      read(0, 2);
      helper.join();
      return;
    }
  }
  read(0, 1);
}

// The candidate columns of row `first_row`: its keys that are neither reserved time names, nor
// `exclude`, nor hidden, split by the numeric test over all rows. Names sorted in byte order;
// cells and values are in the rows' own order.
struct ClassifiedColumns {
  std::vector<std::string> numeric;
  std::vector<std::vector<std::optional<double>>> numeric_values;  // parallel to `numeric`
  std::vector<std::string> text;
  std::vector<CellColumn> text_cells;  // parallel to `text`
};
ClassifiedColumns classifyColumns(const LogRows& rows, size_t first_row, std::string_view exclude);

}  // namespace frames_internal
}  // namespace plugin
