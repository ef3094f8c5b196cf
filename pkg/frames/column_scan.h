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
#include <utility>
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

// Runs `helper` on a thread of its own and `own` on the calling thread, and returns true once
// both have ended. Runs neither and returns false when `parallel` is false or no thread can be
// started: the caller then does the whole work alone. The thread never outlives the call.
template <typename Helper, typename Own>
bool RunOnTwoThreads(bool parallel, Helper&& helper, Own&& own) {
  if (!parallel) return false;
  std::thread thread;
  try {
    thread = std::thread(std::forward<Helper>(helper));
  } catch (const std::system_error&) {
    return false;
  }
  own();
  thread.join();
  return true;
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
