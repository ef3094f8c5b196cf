/*
 * Moves slices from the feeding thread through a bounded queue to one reading thread, which
 * gathers their columns, calls the callback and returns the buffers for reuse. One mutex and one
 * condition variable serve both directions. Without a thread, Feed does the same work inline.
 */
#include "pkg/frames/slice_reader.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace plugin {
namespace frames_internal {

SliceReader::SliceReader(std::vector<ColumnId> ids, ReadFn read)
    : ids_(std::move(ids)), read_(std::move(read)) {
  try {
    // Started in the body, not the initializer list: mu_, cv_ and the queue are declared after
    // thread_ and must exist before ReadSlices uses them.
    thread_ = std::thread([this] { ReadSlices(); });
  } catch (const std::system_error&) {
    // no thread: Feed reads on the building thread
  }
}

SliceReader::~SliceReader() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    abandon_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void SliceReader::ReadSlices() {
  std::vector<CellColumn> cells;
  for (;;) {
    Slice slice;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return abandon_ || closing_ || !queue_.empty(); });
      // abandon_ wins over queued slices; closing_ alone ends the loop only once the queue is
      // drained.
      if (abandon_ || queue_.empty()) return;
      slice = std::move(queue_.front());
      queue_.pop_front();
    }
    cv_.notify_all();  // room in the queue
    LogRows::GatherColumns(slice.rows, ids_, &cells);
    read_(cells, slice.first_row);
    std::lock_guard<std::mutex> lock(mu_);
    spare_.push_back(std::move(slice));
  }
}

void SliceReader::Feed(const LogRows& rows, size_t end) {
  while (fed_rows_ < end) {
    const size_t count = std::min(kSliceRows, end - fed_rows_);
    const size_t first = fed_rows_;
    fed_rows_ += count;
    if (!thread_.joinable()) {
      std::vector<CellColumn> cells;
      rows.GatherColumns(ids_, first, count, &cells);
      read_(cells, first);
      continue;
    }
    Slice slice;
    {
      std::unique_lock<std::mutex> lock(mu_);
      // The room found here outlasts the unlock, since only this thread pushes; the copy below can
      // then run without blocking the reader.
      cv_.wait(lock, [&] { return queue_.size() < kQueuedSlices; });
      if (!spare_.empty()) {
        slice = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    slice.first_row = first;
    rows.CopyRows(first, count, &slice.rows);
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(std::move(slice));
    }
    cv_.notify_all();
  }
}

void SliceReader::End() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_, so the reader cannot miss it between testing its condition and sleeping.
    closing_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

}  // namespace frames_internal
}  // namespace plugin
