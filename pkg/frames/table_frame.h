// pkg/frames/table_frame.h
//
// The table frame: the rows of a log search as one frame named "table" with frame type
// "table", one field per column of the first row (but "__source__"), in ascending byte order of
// the column names. Rows keep the service's order.
//   - a reserved time column whose cells are timestamps: an instant field named "time"
//     (empty cells give 0001-01-01T00:00:00Z);
//   - another numeric column: a nullable float field (empty cells give null);
//   - any other column: a text field of the raw, untrimmed cells ("" where a row lacks one).
//
// The frame of rows at hand:
//
//   base::Result<host::Frame> frame = plugin::buildTableFrame(rows);
//
// The same frame built while the rows are read: the builder watches the rows as they are made
// (RowsWatcher, log_row.h) and, for a large answer, reads their columns on a thread of its own
// meanwhile; Finish reads what it has not seen yet and ends that thread.
//
//   plugin::TableFrameBuilder table;
//   base::Result<LogRows> rows = runLogQuery(..., &table);
//   if (rows.ok()) frame = table.Finish(*rows);
//
// Thread safety: buildTableFrame is a pure function. A TableFrameBuilder is used by one thread
// (the one building the rows, then calling Finish); its own thread ends in Finish or, at the
// latest, in its destructor.
#pragma once

#include <memory>

#include "base/error.h"
#include "host/data/frame.h"
#include "pkg/frames/log_row.h"

namespace plugin {

// Never fails; the Result keeps the builders' shape.
base::Result<host::Frame> buildTableFrame(const LogRows& rows);

class TableFrameBuilder final : public RowsWatcher {
 public:
  TableFrameBuilder();
  ~TableFrameBuilder() override;
  TableFrameBuilder(const TableFrameBuilder&) = delete;
  TableFrameBuilder& operator=(const TableFrameBuilder&) = delete;

  void OnRows(const LogRows& rows, size_t first, size_t count, size_t expected_rows) override;
  // Ends the reading thread (dropping what it has not read) and forgets the rows: the builder
  // then stands as if new.
  void OnRowsDropped() override;

  // The table frame of `rows`: the rows watched so far and the rest (all of them when none were
  // watched). Call once. REQUIRES: `rows` is the LogRows watched, now complete.
  base::Result<host::Frame> Finish(const LogRows& rows);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace plugin
