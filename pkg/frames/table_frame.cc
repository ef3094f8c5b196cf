#include "pkg/frames/table_frame.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "pkg/frames/column_scan.h"
#include "pkg/frames/columns.h"

namespace plugin {

using frames_internal::CellColumn;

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
  std::vector<CellColumn> cells = rows.GatherColumns(ids);

  frame.fields.reserve(ids.size());
  for (size_t k = 0; k < ids.size(); ++k) {
    std::string name(rows.column_name(ids[k]));
    if (isTimeColumnName(name)) {
      frames_internal::TimeScan times = frames_internal::scanTimes(cells[k]);
      if (times.timestamps) {
        frame.fields.push_back(host::Field::Time("time", std::move(times.values)));
        continue;
      }
    }
    frames_internal::NumberScan numbers = frames_internal::scanNumbers(cells[k]);
    if (numbers.numeric) {
      frame.fields.push_back(host::Field::Float(std::move(name), std::move(numbers.values)));
      continue;
    }
    host::StringColumn texts;
    texts.reserve(cells[k].size());
    for (std::string_view cell : cells[k]) texts.emplace_back(cell);
    frame.fields.push_back(host::Field::String(std::move(name), std::move(texts)));
  }
  return frame;
}

}  // namespace plugin
