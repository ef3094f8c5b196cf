#include "pkg/frames/categorical_frame.h"

#include <optional>
#include <utility>

#include "pkg/frames/column_scan.h"
#include "pkg/frames/columns.h"

namespace plugin {

namespace {

host::Frame emptyCategoricalFrame() {
  host::Frame frame;
  frame.name = "categorical";
  frame.meta = host::FrameMeta{"numeric-wide", {0, 0}};
  return frame;
}

host::Field categoryField(std::string name, host::FloatColumn values,
                          std::optional<host::Labels> labels) {
  host::Field field = host::Field::Float(name, std::move(values));
  field.labels = std::move(labels);
  field.config = host::FieldConfig{std::move(name)};
  return field;
}

}  // namespace

host::Labels categoryLabels(const LogRow& row, const std::vector<std::string>& text_columns) {
  host::Labels labels;
  for (const std::string& column : text_columns) labels[column] = std::string(row.Get(column));
  return labels;
}

std::vector<std::string> sortedLabelKeys(const host::Labels& labels) {
  std::vector<std::string> keys;
  keys.reserve(labels.size());
  for (const auto& [key, value] : labels) keys.push_back(key);  // a std::map is in byte order
  return keys;
}

std::string categoryFieldName(const host::Labels& labels, std::string_view valueCol,
                              bool includeValueName) {
  std::string name;
  auto add = [&name](std::string_view part) {
    if (!name.empty()) name += ' ';
    name += part;
  };
  bool added = false;
  for (const std::string& key : sortedLabelKeys(labels)) {
    const std::string& value = labels.at(key);
    if (value.empty()) continue;
    if (labels.size() == 1) {
      add(value);
    } else {
      add(key + "=" + value);
    }
    added = true;
  }
  if (!added) add(valueCol);
  if (includeValueName) add(valueCol);
  return name;
}

base::Result<host::Frame> buildCategoricalNumericFrame(const LogRows& rows) {
  host::Frame frame = emptyCategoricalFrame();
  if (rows.empty()) return frame;

  frames_internal::ClassifiedColumns columns = frames_internal::classifyColumns(rows, 0, "");
  if (columns.numeric.empty()) {
    return base::MakeError(
        "categorical format requires at least one string category column and one numeric value "
        "column");
  }
  bool include_value_name = columns.numeric.size() >= 2;

  if (columns.text.empty()) {
    for (size_t k = 0; k < columns.numeric.size(); ++k) {
      frame.fields.push_back(
          categoryField(columns.numeric[k], std::move(columns.numeric_values[k]), std::nullopt));
    }
    return frame;
  }

  // A row's labels are the same for every value column: build them once, when first needed.
  std::vector<std::optional<host::Labels>> row_labels(rows.size());
  for (size_t k = 0; k < columns.numeric.size(); ++k) {
    for (size_t r = 0; r < rows.size(); ++r) {
      std::optional<double> value = columns.numeric_values[k][r];
      if (!value) continue;
      if (!row_labels[r]) {
        host::Labels labels;
        for (size_t j = 0; j < columns.text.size(); ++j) {
          labels.emplace(columns.text[j], std::string(columns.text_cells[j][r]));
        }
        row_labels[r] = std::move(labels);
      }
      std::string name = categoryFieldName(*row_labels[r], columns.numeric[k], include_value_name);
      frame.fields.push_back(categoryField(std::move(name), {value}, row_labels[r]));
    }
  }
  return frame;
}

}  // namespace plugin
