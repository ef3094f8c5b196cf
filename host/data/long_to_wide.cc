#include "host/data/long_to_wide.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace host {
namespace {

// A new wide row: every wide field gets one zero cell (null for floats).
void ExtendByZero(Field& f) {
  std::visit(
      [](auto& col) {
        using Col = std::decay_t<decltype(col)>;
        if constexpr (std::is_same_v<Col, TimeColumn>) {
          col.push_back(base::Instant::YearOneZero());  // a time field's zero value
        } else {
          col.emplace_back();
        }
      },
      f.values);
}

// Room for `rows` cells in all (texts: cells only).
void Reserve(Field& f, size_t rows) {
  std::visit([rows](auto& col) { col.reserve(rows); }, f.values);
}

Field EmptyLike(const Field& value_field, Labels labels, size_t rows) {
  Field f;
  f.name = value_field.name;
  f.labels = std::move(labels);
  switch (value_field.type()) {
    case FieldType::kTime:
      f.values = TimeColumn(rows, base::Instant::YearOneZero());
      break;
    case FieldType::kNullableFloat64:
      f.values = FloatColumn(rows);
      break;
    case FieldType::kString:
      f.values = StringColumn(rows);
      break;
  }
  return f;
}

void CopyCell(const Field& from, size_t row, Field& to) {
  std::visit(
      [&](auto& dst) {
        using Col = std::decay_t<decltype(dst)>;
        if constexpr (std::is_same_v<Col, StringColumn>) {
          dst.set_back(std::get<Col>(from.values)[row]);
        } else {
          dst.back() = std::get<Col>(from.values)[row];
        }
      },
      to.values);
}

// Go's %v of the label tuples: [[name value] [name value]].
std::string TupleText(const std::vector<std::pair<std::string, std::string>>& tuples) {
  std::string s = "[";
  for (size_t i = 0; i < tuples.size(); ++i) {
    if (i) s += ' ';
    s += '[' + tuples[i].first + ' ' + tuples[i].second + ']';
  }
  return s + "]";
}

}  // namespace

base::Result<Frame> LongToWide(const Frame& long_frame) {
  // Time index: the first time field; factors: every text field; values: all the others.
  int time_index = -1;
  std::vector<size_t> factors, values;
  for (size_t i = 0; i < long_frame.fields.size(); ++i) {
    const FieldType t = long_frame.fields[i].type();
    if (t == FieldType::kTime && time_index < 0) {
      time_index = static_cast<int>(i);
    } else if (t == FieldType::kString) {
      factors.push_back(i);
    } else {
      values.push_back(i);
    }
  }
  if (time_index < 0 || values.empty() || factors.empty()) {
    const char* kind = time_index < 0 || values.empty() ? "not" : "wide";
    return base::MakeError(
        std::string("can not convert to wide series, expected long format series input but got ") +
        kind + " series");
  }
  const size_t rows = long_frame.fields[0].size();
  for (size_t i = 1; i < long_frame.fields.size(); ++i) {
    if (long_frame.fields[i].size() != rows) {
      return base::MakeError("frame has different field lengths, field 0 is len " +
                             std::to_string(rows) + " but field " + std::to_string(i) + " is len " +
                             std::to_string(long_frame.fields[i].size()));
    }
  }
  if (rows == 0) {
    return base::MakeError("can not convert to wide series, input fields have no rows");
  }

  const Field& time_field = long_frame.fields[static_cast<size_t>(time_index)];
  const TimeColumn& times = time_field.times();

  // One wide row per time, the times rising (a falling one fails below): every wide column is
  // allocated once at its final length instead of growing cell by cell.
  size_t wide_total = 1;
  for (size_t row = 1; row < rows; ++row) wide_total += times[row] > times[row - 1];

  Frame wide;
  wide.name = long_frame.name;
  wide.meta = FrameMeta{"timeseries-wide", {0, 0}};
  wide.fields.push_back(Field::Time(time_field.name, {}));
  Reserve(wide.fields.back(), wide_total);
  size_t wide_rows = 0;  // wide.fields grows, so no reference into it is kept

  // Factor values of a row -> index of the first of its wide fields (one per value field).
  std::map<std::vector<std::string>, size_t> series;
  std::vector<std::string> key(factors.size());

  for (size_t row = 0; row < rows; ++row) {
    const base::Instant t = times[row];
    const base::Instant last = row == 0 ? t : times[row - 1];
    if (row == 0 || t > last) {
      for (Field& f : wide.fields) ExtendByZero(f);
      std::get<TimeColumn>(wide.fields[0].values).back() = t;
      ++wide_rows;
    } else if (t < last) {
      return base::MakeError(
          "unable to process the data because it is not sorted in ascending order by time, "
          "please updated your query to sort the data by time if possible");
    }

    for (size_t k = 0; k < factors.size(); ++k)
      key[k] = long_frame.fields[factors[k]].strings()[row];
    auto it = series.find(key);
    if (it == series.end()) {
      Labels labels;
      std::vector<std::pair<std::string, std::string>> tuples;
      for (size_t k = 0; k < factors.size(); ++k) {
        const std::string& name = long_frame.fields[factors[k]].name;
        tuples.emplace_back(name, key[k]);
        auto [at, inserted] = labels.emplace(name, key[k]);
        if (!inserted) {
          return base::MakeError("duplicate key '" + at->second +
                                 "' in lables: " + TupleText(tuples));
        }
      }
      it = series.emplace(key, wide.fields.size()).first;
      for (size_t v : values) {
        wide.fields.push_back(EmptyLike(long_frame.fields[v], labels, wide_rows));
        Reserve(wide.fields.back(), wide_total);
      }
    }
    for (size_t j = 0; j < values.size(); ++j) {
      CopyCell(long_frame.fields[values[j]], row, wide.fields[it->second + j]);
    }
  }

  // Order the series: by name, then by label value for each factor in factor order. The time
  // field stays first. The last-created field leads the sort, as the host library's own
  // conversion has it (it visits that field first), which decides among equal names and labels.
  if (wide.fields.size() > 2) {
    std::rotate(wide.fields.begin() + 1, wide.fields.end() - 1, wide.fields.end());
  }
  std::vector<std::string> factor_names;
  for (size_t k : factors) factor_names.push_back(long_frame.fields[k].name);
  static const std::string kEmpty;
  const auto label = [](const Field& f, const std::string& name) -> const std::string& {
    auto it = f.labels->find(name);
    return it == f.labels->end() ? kEmpty : it->second;
  };
  std::stable_sort(wide.fields.begin() + 1, wide.fields.end(), [&](const Field& a, const Field& b) {
    if (a.name != b.name) return a.name < b.name;
    for (const std::string& k : factor_names) {
      const std::string& av = label(a, k);
      const std::string& bv = label(b, k);
      if (av != bv) return av < bv;
    }
    return false;
  });
  return wide;
}

}  // namespace host
