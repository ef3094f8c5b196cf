#include "host/data/long_to_wide.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/data/buffer_pool.h"

namespace host {
namespace {

// A wide value field of `rows` zero cells (null for floats), from the column pools.
Field EmptyLike(const Field& value_field, Labels labels, size_t rows) {
  Field f;
  f.name = value_field.name;
  f.labels = std::move(labels);
  switch (value_field.type()) {
    case FieldType::kTime: {
      TimeColumn col = TakeTimeColumn(rows);
      col.resize(rows, base::Instant::YearOneZero());  // a time field's zero value
      f.values = std::move(col);
      break;
    }
    case FieldType::kNullableFloat64: {
      FloatColumn col = TakeFloatColumn(rows);
      col.resize(rows);
      f.values = std::move(col);
      break;
    }
    case FieldType::kString:
      f.values = StringColumn(rows);  // never a value field: every text field is a factor
      break;
  }
  return f;
}

// Cell `row` of a value field into cell `at` of its wide field (both of the same type, a time or
// a number: text fields are factors).
void CopyCell(const Field& from, size_t row, Field& to, size_t at) {
  if (auto* floats = std::get_if<FloatColumn>(&to.values)) {
    (*floats)[at] = std::get<FloatColumn>(from.values)[row];
  } else if (auto* times = std::get_if<TimeColumn>(&to.values)) {
    (*times)[at] = std::get<TimeColumn>(from.values)[row];
  }
}

// Rows compared and hashed by their factor values, read in place: a row of a new series stands
// for it in the map, and every row is looked up by its own index (no key is built per row).
struct FactorColumns {
  std::vector<const StringColumn*> columns;

  size_t Hash(size_t row) const {
    uint64_t h = 14695981039346656037ull;  // FNV-1a over each value and a separator
    for (const StringColumn* c : columns) {
      for (unsigned char b : (*c)[row]) h = (h ^ b) * 1099511628211ull;
      h = (h ^ 0xFF) * 1099511628211ull ^ (*c)[row].size();
    }
    return static_cast<size_t>(h);
  }
  bool Same(size_t a, size_t b) const {
    for (const StringColumn* c : columns) {
      if ((*c)[a] != (*c)[b]) return false;
    }
    return true;
  }
};
struct RowHash {
  const FactorColumns* factors;
  size_t operator()(size_t row) const { return factors->Hash(row); }
};
struct SameFactors {
  const FactorColumns* factors;
  bool operator()(size_t a, size_t b) const { return factors->Same(a, b); }
};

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

  // The wide rows: one per distinct instant, in order, up to the first row whose time goes back
  // (an error once the rows before it are read, as errors come in row order).
  size_t end = rows;
  size_t wide_rows = 1;
  for (size_t row = 1; row < rows; ++row) {
    if (times[row] < times[row - 1]) {
      end = row;
      break;
    }
    if (times[row - 1] < times[row]) ++wide_rows;
  }
  TimeColumn instants = TakeTimeColumn(wide_rows);
  instants.push_back(times[0]);
  for (size_t row = 1; row < end; ++row) {
    if (times[row - 1] < times[row]) instants.push_back(times[row]);
  }

  Frame wide;
  wide.name = long_frame.name;
  wide.meta = FrameMeta{"timeseries-wide", {0, 0}};
  wide.fields.push_back(Field::Time(time_field.name, std::move(instants)));

  // Factor values of a row -> index of the first of its wide fields (one per value field). Each
  // wide field has every wide row from the start, zero where its series has no cell.
  FactorColumns factor_columns;
  for (size_t k : factors) factor_columns.columns.push_back(&long_frame.fields[k].strings());
  std::unordered_map<size_t, size_t, RowHash, SameFactors> series(16, RowHash{&factor_columns},
                                                                  SameFactors{&factor_columns});
  size_t at = 0;  // the wide row of `row`
  for (size_t row = 0; row < end; ++row) {
    if (row > 0 && times[row - 1] < times[row]) ++at;
    auto it = series.find(row);
    if (it == series.end()) {
      Labels labels;
      std::vector<std::pair<std::string, std::string>> tuples;
      for (size_t k = 0; k < factors.size(); ++k) {
        const std::string& name = long_frame.fields[factors[k]].name;
        const std::string value(long_frame.fields[factors[k]].strings()[row]);
        tuples.emplace_back(name, value);
        auto [pos, inserted] = labels.emplace(name, value);
        if (!inserted) {
          return base::MakeError("duplicate key '" + pos->second +
                                 "' in lables: " + TupleText(tuples));
        }
      }
      it = series.emplace(row, wide.fields.size()).first;
      for (size_t v : values) {
        wide.fields.push_back(EmptyLike(long_frame.fields[v], labels, wide_rows));
      }
    }
    for (size_t j = 0; j < values.size(); ++j) {
      CopyCell(long_frame.fields[values[j]], row, wide.fields[it->second + j], at);
    }
  }
  if (end < rows) {
    Recycle(std::move(wide));
    return base::MakeError(
        "unable to process the data because it is not sorted in ascending order by time, "
        "please updated your query to sort the data by time if possible");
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
