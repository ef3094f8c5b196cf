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

namespace {

// The part of a category name that comes from the labels: the non-empty values in name order,
// each alone when there is exactly one label, else as "name=value", joined by spaces; empty
// when no label has a value.
std::string labelPart(const host::Labels& labels) {
  std::string part;
  for (const auto& [key, value] : labels) {  // a std::map iterates in byte order of the names
    if (value.empty()) continue;
    if (!part.empty()) part += ' ';
    if (labels.size() == 1) {
      part += value;
    } else {
      part += key;
      part += '=';
      part += value;
    }
  }
  return part;
}

std::string nameFromPart(const std::string& label_part, std::string_view valueCol,
                         bool includeValueName) {
  std::string name = label_part.empty() ? std::string(valueCol) : label_part;
  if (includeValueName) {
    name += ' ';
    name += valueCol;
  }
  return name;
}

}  // namespace

std::string categoryFieldName(const host::Labels& labels, std::string_view valueCol,
                              bool includeValueName) {
  return nameFromPart(labelPart(labels), valueCol, includeValueName);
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

  size_t field_count = 0;
  for (const host::FloatColumn& values : columns.numeric_values) {
    for (const std::optional<double>& v : values) field_count += v.has_value();
  }
  frame.fields.reserve(field_count);

  // A row's labels and the part of its names they give are the same for every value column:
  // build them once, when first needed.
  struct RowCategory {
    host::Labels labels;
    std::string label_part;
  };
  std::vector<std::optional<RowCategory>> categories(rows.size());
  for (size_t k = 0; k < columns.numeric.size(); ++k) {
    for (size_t r = 0; r < rows.size(); ++r) {
      std::optional<double> value = columns.numeric_values[k][r];
      if (!value) continue;
      if (!categories[r]) {
        RowCategory c;
        for (size_t j = 0; j < columns.text.size(); ++j) {
          c.labels.emplace_hint(c.labels.end(), columns.text[j],
                                std::string(columns.text_cells[j][r]));
        }
        c.label_part = labelPart(c.labels);
        categories[r] = std::move(c);
      }
      std::string name =
          nameFromPart(categories[r]->label_part, columns.numeric[k], include_value_name);
      frame.fields.push_back(categoryField(std::move(name), {value}, categories[r]->labels));
    }
  }
  return frame;
}

}  // namespace plugin
