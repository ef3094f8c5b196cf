#include "pkg/frames/table_frame.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/data/buffer_pool.h"
#include "pkg/frames/column_scan.h"
#include "pkg/frames/columns.h"

namespace plugin {

using frames_internal::CellColumn;
using frames_internal::forEachColumnSlice;

namespace {

// Room for the texts of a column of `rows` cells, judged from its first cells: their bytes
// scaled to the whole column, and an eighth more. A column that outgrows it grows as usual.
size_t TextRoom(const CellColumn& first, size_t rows) {
  size_t bytes = 0;
  for (std::string_view cell : first) bytes += cell.size();
  const size_t scaled = first.empty() ? 0 : bytes / first.size() * rows + bytes;
  return scaled + scaled / 8;
}

}  // namespace

base::Result<host::Frame> buildTableFrame(const LogRows& rows) {
  host::Frame frame;
  frame.name = "table";
  frame.meta = host::FrameMeta{"table", {0, 0}};
  if (rows.empty()) return frame;

  std::vector<ColumnId> ids;
  for (LogRow::Cell cell : rows[0]) {
    if (!isHiddenColumn(cell.name)) ids.push_back(cell.column);
  }
  std::sort(ids.begin(), ids.end(),
            [&](ColumnId a, ColumnId b) { return rows.column_name(a) < rows.column_name(b); });
  // One pass over the rows, slice by slice (columns on two threads for a large answer), reads
  // each column as times (reserved names) or as numbers (the others); a reading stops at its
  // first failure. A column that its reading cannot hold from the first slice on keeps its texts
  // in the same pass. A reserved-name column whose cells are not all times is read as numbers in
  // a second pass, and a column that loses its reading later (or never had a cell to decide by)
  // gets its texts in a last one.
  struct Column {
    explicit Column(size_t n) : number(n) {}
    std::optional<frames_internal::TimeScanner> time;
    frames_internal::NumberScanner number;
    bool texts_from_start = false;
    host::StringColumn texts;
  };
  std::vector<Column> columns;
  columns.reserve(ids.size());
  for (ColumnId id : ids) {
    Column& c = columns.emplace_back(rows.size());
    if (isTimeColumnName(rows.column_name(id))) c.time.emplace(rows.size());
  }
  forEachColumnSlice(rows, ids, [&](size_t k, const CellColumn& cells, size_t first_row) {
    Column& c = columns[k];
    if (c.time) {
      if (!c.time->failed()) c.time->Feed(cells);
      return;
    }
    if (!c.number.failed()) c.number.Feed(cells);
    if (!c.number.failed()) return;
    if (first_row == 0 && !c.texts_from_start) {
      c.texts_from_start = true;
      c.texts = host::TakeStringColumn(rows.size(), TextRoom(cells, rows.size()));
    }
    if (c.texts_from_start) c.texts.append(cells);
  });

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

}  // namespace plugin
