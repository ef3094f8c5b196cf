// pkg/frames/slice_reader.h (internal to pkg/frames)
//
// Reads the columns of rows on a thread of its own while the rows are still being built (a
// frame builder watching them, RowsWatcher in log_row.h): the building thread hands it each
// slice of kSliceRows rows as a copy of the slice's row ends (LogRows::CopyRows, 8 bytes a row),
// from which the reading thread gathers the columns' texts and passes them on.
//
//   SliceReader reader(ids, [&](const std::vector<CellColumn>& cells, size_t first_row) {...});
//   reader.Feed(rows, rows_complete_so_far);   // from RowsWatcher::OnRows
//   ...
//   reader.Feed(rows, rows.size());            // once the rows are complete
//   reader.End();                              // every slice read; `read` is called no more
//
// `read(cells, first_row)`: cells[k] holds the texts of ids[k] in the slice's rows, from row
// `first_row` on; slices come in row order, end to end, from row 0. It runs on the reading
// thread (or, when no thread could be started, on the thread calling Feed), and only there
// until End returns: the building thread leaves what `read` touches alone until then.
//
// Thread safety: Feed and End are called by one thread (the one building the rows). The reading
// thread ends in End or, at the latest, in the destructor, which drops the slices not read yet.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "pkg/frames/column_scan.h"
#include "pkg/frames/log_row.h"

namespace plugin {
namespace frames_internal {

class SliceReader {
 public:
  using ReadFn = std::function<void(const std::vector<CellColumn>& cells, size_t first_row)>;

  // Starts the reading thread. REQUIRES: `ids` is not empty.
  SliceReader(std::vector<ColumnId> ids, ReadFn read);
  ~SliceReader();
  SliceReader(const SliceReader&) = delete;
  SliceReader& operator=(const SliceReader&) = delete;

  // Hands the rows after the ones handed so far, up to row `end` (excluded), to `read`.
  // REQUIRES: those rows are complete.
  void Feed(const LogRows& rows, size_t end);

  // Waits until every slice handed over has been read, and ends the reading thread.
  void End();

 private:
  // Slices waiting for the reading thread, at most this many: the thread building the rows
  // waits when it is that far ahead (it seldom is: reading the columns costs less than reading
  // the answer).
  static constexpr size_t kQueuedSlices = 4;

  struct Slice {
    LogRows::RowsCopy rows;
    size_t first_row = 0;
  };
  void ReadSlices();

  const std::vector<ColumnId> ids_;
  const ReadFn read_;
  size_t fed_rows_ = 0;  // rows handed over so far
  std::thread thread_;   // none when no thread could be started: Feed reads
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Slice> queue_;   // guarded by mu_
  std::vector<Slice> spare_;  // guarded by mu_: buffers to copy the next slices into
  bool closing_ = false;      // guarded by mu_: no more slices come
  bool abandon_ = false;      // guarded by mu_: drop what is queued and end
};

}  // namespace frames_internal
}  // namespace plugin
