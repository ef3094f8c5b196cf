// host/data/frame.h
//
// The host's data frame model: what a data source hands back for one query. A Frame has a name,
// a reference id, optional meta data and ordered fields. A Field has a name, one element type,
// optional labels and optional display configuration, and one column of values.
//
// Element types (the only three this plug-in needs):
//   kTime            instant, not nullable         (Arrow Timestamp[ns], "time.Time")
//   kNullableFloat64 64-bit float, nullable        (Arrow Float64 nullable, "*float64")
//   kString          text, not nullable            (Arrow Utf8, "string")
//
// Columns are built whole and moved in: Field::Time(name, std::move(values)) copies no cell. Text
// columns keep their cells end to end in one buffer (host/data/string_column.h).
//
// Thread safety: plain values; no shared state.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/instant.h"
#include "host/data/string_column.h"

namespace host {

// Label name to value; std::map keeps keys in ascending byte order, as the wire wants them.
using Labels = std::map<std::string, std::string>;

enum class FieldType { kTime, kNullableFloat64, kString };

// Display configuration of a field. Only the members the plug-in sets are modelled; an empty
// member is left out of the JSON.
struct FieldConfig {
  std::string display_name_from_ds;  // "displayNameFromDS"
  friend bool operator==(const FieldConfig& a, const FieldConfig& b) {
    return a.display_name_from_ds == b.display_name_from_ds;
  }
};

// Frame meta data. `type` is empty for "unset"; type_version is always written.
struct FrameMeta {
  std::string type;  // "table", "timeseries-wide", "numeric-wide", ...
  std::array<unsigned, 2> type_version{0, 0};
  friend bool operator==(const FrameMeta& a, const FrameMeta& b) {
    return a.type == b.type && a.type_version == b.type_version;
  }
};

using TimeColumn = std::vector<base::Instant>;
using FloatColumn = std::vector<std::optional<double>>;

struct Field {
  std::string name;
  std::optional<Labels> labels;       // absent: no "labels" key; present and empty: {}
  std::optional<FieldConfig> config;  // absent: no "config" key
  std::variant<TimeColumn, FloatColumn, StringColumn> values;

  static Field Time(std::string name, TimeColumn v) {
    return Field{std::move(name), std::nullopt, std::nullopt, std::move(v)};
  }
  static Field Float(std::string name, FloatColumn v) {
    return Field{std::move(name), std::nullopt, std::nullopt, std::move(v)};
  }
  static Field String(std::string name, StringColumn v) {
    return Field{std::move(name), std::nullopt, std::nullopt, std::move(v)};
  }

  FieldType type() const { return static_cast<FieldType>(values.index()); }
  size_t size() const {
    return std::visit([](const auto& col) { return col.size(); }, values);
  }
  const TimeColumn& times() const { return std::get<TimeColumn>(values); }
  const FloatColumn& floats() const { return std::get<FloatColumn>(values); }
  const StringColumn& strings() const { return std::get<StringColumn>(values); }
};

struct Frame {
  std::string name;
  std::string ref_id;
  std::optional<FrameMeta> meta;  // absent: no "meta" key at all
  std::vector<Field> fields;

  // Number of rows: the length of the first field, 0 without fields.
  size_t rows() const { return fields.empty() ? 0 : fields.front().size(); }
};

}  // namespace host
