#include "pkg/frames/table_frame.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/frames/column_scan.h"
#include "pkg/frames/columns.h"

namespace plugin {

using frames_internal::CellColumn;
using frames_internal::forEachSlice;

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
  std::vector<host::Field> fields(ids.size());
  std::vector<bool> done(ids.size());

  // Each kind of reading is one pass over the rows, slice by slice, for the columns still
  // undecided: reserved names as times, then the rest as numbers, then what is left as text.
  auto pass = [&](auto&& is_candidate, auto&& make_reader, auto&& finish) {
    std::vector<size_t> which;
    std::vector<ColumnId> columns;
    for (size_t k = 0; k < ids.size(); ++k) {
      if (!done[k] && is_candidate(k)) {
        which.push_back(k);
        columns.push_back(ids[k]);
      }
    }
    std::vector<decltype(make_reader())> readers;
    readers.reserve(which.size());
    for (size_t i = 0; i < which.size(); ++i) readers.push_back(make_reader());
    forEachSlice(rows, columns, [&](const std::vector<CellColumn>& slice) {
      for (size_t i = 0; i < which.size(); ++i) readers[i].Feed(slice[i]);
    });
    for (size_t i = 0; i < which.size(); ++i) done[which[i]] = finish(which[i], readers[i]);
  };

  pass([&](size_t k) { return isTimeColumnName(rows.column_name(ids[k])); },
       [&] { return frames_internal::TimeScanner(rows.size()); },
       [&](size_t k, frames_internal::TimeScanner& reader) {
         frames_internal::TimeScan scan = std::move(reader).Finish();
         if (!scan.timestamps) return false;
         fields[k] = host::Field::Time("time", std::move(scan.values));
         return true;
       });
  pass([](size_t) { return true; }, [&] { return frames_internal::NumberScanner(rows.size()); },
       [&](size_t k, frames_internal::NumberScanner& reader) {
         frames_internal::NumberScan scan = std::move(reader).Finish();
         if (!scan.numeric) return false;
         fields[k] =
             host::Field::Float(std::string(rows.column_name(ids[k])), std::move(scan.values));
         return true;
       });

  struct TextReader {
    host::StringColumn texts;
    void Feed(const CellColumn& cells) {
      for (std::string_view cell : cells) texts.emplace_back(cell);
    }
  };
  pass([](size_t) { return true; },
       [&] {
         TextReader reader;
         reader.texts.reserve(rows.size());
         return reader;
       },
       [&](size_t k, TextReader& reader) {
         fields[k] =
             host::Field::String(std::string(rows.column_name(ids[k])), std::move(reader.texts));
         return true;
       });

  frame.fields = std::move(fields);
  return frame;
}

}  // namespace plugin
