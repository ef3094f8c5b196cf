#include "pkg/frames/table_frame.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/data/buffer_pool.h"
#include "pkg/frames/column_scan.h"
#include "pkg/frames/columns.h"
#include "pkg/frames/slice_reader.h"

namespace plugin {

using frames_internal::CellColumn;
using frames_internal::forEachColumnSlice;
using frames_internal::kTwoThreadRows;

namespace {

// Room for the texts of a column of `rows` cells, judged from its first cells: their bytes
// scaled to the whole column, and an eighth more. A column that outgrows it grows as usual.
size_t TextRoom(const CellColumn& first, size_t rows) {
  size_t bytes = 0;
  for (std::string_view cell : first) bytes += cell.size();
  const size_t scaled = first.empty() ? 0 : bytes / first.size() * rows + bytes;
  return scaled + scaled / 8;
}

// One pass over the rows, slice by slice, reads each column as times (reserved names) or as
// numbers (the others); a reading stops at its first failure. A column that its reading cannot
// hold from the first slice on keeps its texts in the same pass.
struct Column {
  explicit Column(size_t n) : number(n) {}
  std::optional<frames_internal::TimeScanner> time;
  frames_internal::NumberScanner number;
  bool texts_from_start = false;
  host::StringColumn texts;

  // `cells`: the column's texts in the rows from `first_row` on; slices come in row order.
  // `rows`: the room to make (the final row count, or an estimate of it).
  void Feed(const CellColumn& cells, size_t first_row, size_t rows) {
    if (time) {
      if (!time->failed()) time->Feed(cells);
      return;
    }
    if (!number.failed()) number.Feed(cells);
    if (!number.failed()) return;
    if (first_row == 0 && !texts_from_start) {
      texts_from_start = true;
      texts = host::TakeStringColumn(rows, TextRoom(cells, rows));
    }
    if (texts_from_start) texts.append(cells);
  }
};

}  // namespace

struct TableFrameBuilder::State {
  bool set_up = false;
  std::vector<ColumnId> ids;
  std::vector<Column> columns;
  size_t room_rows = 0;  // the room the columns were made with

  // The reading thread, while the rows are built (slice_reader.h): it feeds the columns, which
  // the building thread touches no more until the reader has ended. None for a small answer,
  // read in Finish.
  std::unique_ptr<frames_internal::SliceReader> reader;

  void SetUp(const LogRows& rows, size_t room) {
    set_up = true;
    room_rows = room;
    for (LogRow::Cell cell : rows[0]) {
      if (!isHiddenColumn(cell.name)) ids.push_back(cell.column);
    }
    std::sort(ids.begin(), ids.end(),
              [&](ColumnId a, ColumnId b) { return rows.column_name(a) < rows.column_name(b); });
    columns.reserve(ids.size());
    for (ColumnId id : ids) {
      Column& c = columns.emplace_back(room);
      if (isTimeColumnName(rows.column_name(id))) c.time.emplace(room);
    }
  }

  // `cells`: by column, views into the rows' texts of the rows from `first_row` on.
  void FeedAll(const std::vector<CellColumn>& cells, size_t first_row) {
    for (size_t k = 0; k < columns.size(); ++k) columns[k].Feed(cells[k], first_row, room_rows);
  }
};

TableFrameBuilder::TableFrameBuilder() : state_(std::make_unique<State>()) {}
TableFrameBuilder::~TableFrameBuilder() = default;

void TableFrameBuilder::OnRows(const LogRows& rows, size_t first, size_t count,
                               size_t expected_rows) {
  State& s = *state_;
  if (!s.set_up) {
    // Only a large answer is worth a thread; a small one is read in Finish.
    if (expected_rows < kTwoThreadRows || rows.empty()) return;
    s.SetUp(rows, std::max(expected_rows, first + count));
    if (s.ids.empty()) return;
    s.reader = std::make_unique<frames_internal::SliceReader>(
        s.ids, [&s](const std::vector<CellColumn>& cells, size_t first_row) {
          s.FeedAll(cells, first_row);
        });
  }
  if (s.reader) s.reader->Feed(rows, first + count);
}

void TableFrameBuilder::OnRowsDropped() { state_ = std::make_unique<State>(); }

base::Result<host::Frame> TableFrameBuilder::Finish(const LogRows& rows) {
  State& s = *state_;
  host::Frame frame;
  frame.name = "table";
  frame.meta = host::FrameMeta{"table", {0, 0}};
  if (rows.empty()) return frame;

  const std::vector<ColumnId>& ids = s.ids;
  std::vector<Column>& columns = s.columns;
  if (s.set_up) {
    // The rows not watched yet, then the reading thread ends.
    if (s.reader) {
      s.reader->Feed(rows, rows.size());
      s.reader->End();
    }
  } else {
    // Nothing read yet: the columns on two threads for a large answer.
    s.SetUp(rows, rows.size());
    forEachColumnSlice(rows, ids, [&](size_t k, const CellColumn& cells, size_t first_row) {
      columns[k].Feed(cells, first_row, rows.size());
    });
  }
  // A reserved-name column whose cells are not all times is read as numbers in a second pass,
  // and a column that lost its reading later (or never had a cell to decide by) gets its texts
  // in a last one.
  std::vector<host::Field> fields(ids.size());
  std::vector<bool> timed(ids.size(), false);
  std::vector<size_t> untimed;  // reserved-name columns that are no times after all
  for (size_t k = 0; k < columns.size(); ++k) {
    Column& c = columns[k];
    if (!c.time) continue;
    frames_internal::TimeScan scan = std::move(*c.time).Finish();
    if (scan.timestamps) {
      fields[k] = host::Field::Time("time", std::move(scan.values));
      timed[k] = true;
    } else {
      untimed.push_back(k);
    }
  }
  if (!untimed.empty()) {
    std::vector<ColumnId> untimed_ids;
    for (size_t k : untimed) untimed_ids.push_back(ids[k]);
    forEachColumnSlice(rows, untimed_ids, [&](size_t j, const CellColumn& cells, size_t) {
      columns[untimed[j]].number.Feed(cells);
    });
  }

  std::vector<size_t> late;  // text columns still without their texts
  for (size_t k = 0; k < columns.size(); ++k) {
    Column& c = columns[k];
    if (timed[k]) continue;
    frames_internal::NumberScan scan = std::move(c.number).Finish();
    if (scan.numeric) {
      fields[k] = host::Field::Float(std::string(rows.column_name(ids[k])), std::move(scan.values));
      continue;
    }
    fields[k] = host::Field::String(std::string(rows.column_name(ids[k])), std::move(c.texts));
    if (!c.texts_from_start) late.push_back(k);
  }
  if (!late.empty()) {
    std::vector<ColumnId> late_ids;
    for (size_t k : late) {
      late_ids.push_back(ids[k]);
      std::get<host::StringColumn>(fields[k].values) = host::TakeStringColumn(rows.size());
    }
    forEachColumnSlice(rows, late_ids, [&](size_t j, const CellColumn& cells, size_t) {
      std::get<host::StringColumn>(fields[late[j]].values).append(cells);
    });
  }

  frame.fields = std::move(fields);
  return frame;
}

base::Result<host::Frame> buildTableFrame(const LogRows& rows) {
  TableFrameBuilder builder;
  return builder.Finish(rows);
}

}  // namespace plugin
