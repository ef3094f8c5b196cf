#include "host/data/long_to_wide.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_scan.h"
#include "host/data/buffer_pool.h"

namespace host {
namespace {

// Go's %v of the label tuples: [[name value] [name value]].
std::string TupleText(const std::vector<std::pair<std::string, std::string>>& tuples) {
  std::string s = "[";
  for (size_t i = 0; i < tuples.size(); ++i) {
    if (i) s += ' ';
    s += '[' + tuples[i].first + ' ' + tuples[i].second + ']';
  }
  return s + "]";
}

uint64_t Load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
uint64_t Load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t Mix(uint64_t h, uint64_t v) {
  h = (h ^ v) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 32);
}

// A hash of the factor values, each with its length, read eight or four bytes at a time (factor
// values are mostly short: host names, regions); reads no byte outside them.
uint64_t HashFactors(const std::string_view* values, size_t count) {
  uint64_t h = 0;
  for (size_t k = 0; k < count; ++k) {
    const char* p = values[k].data();
    const size_t n = values[k].size();
    h = Mix(h, n);
    if (n >= 8) {
      for (size_t i = 0; i + 8 < n; i += 8) h = Mix(h, Load64(p + i));
      h = Mix(h, Load64(p + n - 8));  // the last eight (overlapping the word before)
    } else if (n >= 4) {
      h = Mix(h, Load32(p) | Load32(p + n - 4) << 32);
    } else {
      uint64_t v = 0;
      for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(p[i]);
      h = Mix(h, v);
    }
  }
  return h;
}

constexpr size_t kNoSeries = ~size_t{0};

}  // namespace

LongToWideBuilder::LongToWideBuilder(std::string frame_name, std::string time_name,
                                     std::vector<std::string> factor_names,
                                     std::vector<ValueField> values, size_t expected_rows)
    : frame_name_(std::move(frame_name)),
      time_name_(std::move(time_name)),
      factor_names_(std::move(factor_names)),
      values_(std::move(values)),
      expected_rows_(expected_rows),
      times_(TakeTimeColumn(expected_rows)) {}

LongToWideBuilder::~LongToWideBuilder() {
  // (A moved-from builder holds no buffer, which the pools ignore.)
  Recycle(std::move(times_));
  Frame rest;
  rest.fields = std::move(fields_);
  Recycle(std::move(rest));
}

size_t LongToWideBuilder::FindSeries(const std::string_view* factor_values, uint64_t hash) const {
  if (slots_.empty()) return kNoSeries;
  const size_t factors = factor_names_.size();
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask; slots_[i] != 0; i = (i + 1) & mask) {
    const size_t s = slots_[i] - 1;
    if (series_hashes_[s] != hash) continue;
    const std::string* values = series_values_.data() + s * factors;
    size_t k = 0;
    while (k < factors && values[k].size() == factor_values[k].size() &&
           base::SameBytes(values[k].data(), factor_values[k].data(), values[k].size())) {
      ++k;
    }
    if (k == factors) return s;
  }
  return kNoSeries;
}

base::Error LongToWideBuilder::AddRow(base::Instant time, const std::string_view* factor_values) {
  if (times_.empty() || times_.back() < time) {
    if (!times_.empty()) ++row_;
    times_.push_back(time);
  } else if (time < times_.back()) {
    return base::MakeError(
        "unable to process the data because it is not sorted in ascending order by time, "
        "please updated your query to sort the data by time if possible");
  }

  const size_t factors = factor_names_.size();
  const uint64_t hash = HashFactors(factor_values, factors);
  if (size_t s = FindSeries(factor_values, hash); s != kNoSeries) {
    series_first_ = s * values_.size();
    return {};
  }

  // A new series: one wide field per value field, with the row's factor values as labels.
  Labels labels;
  std::vector<std::pair<std::string, std::string>> tuples;
  for (size_t k = 0; k < factors; ++k) {
    const std::string value(factor_values[k]);
    tuples.emplace_back(factor_names_[k], value);
    auto [pos, inserted] = labels.emplace(factor_names_[k], value);
    if (!inserted) {
      return base::MakeError("duplicate key '" + pos->second + "' in lables: " + TupleText(tuples));
    }
  }
  const size_t series = series_hashes_.size();
  series_hashes_.push_back(hash);
  for (size_t k = 0; k < factors; ++k) series_values_.emplace_back(factor_values[k]);
  if (2 * (series + 1) > slots_.size()) {
    // At most half the slots in use: lookups stay short.
    slots_.assign(std::max<size_t>(16, 2 * slots_.size()), 0);
    for (size_t s = 0; s <= series; ++s) {
      size_t i = series_hashes_[s] & (slots_.size() - 1);
      while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = static_cast<uint32_t>(s + 1);
    }
  } else {
    size_t i = hash & (slots_.size() - 1);
    while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = static_cast<uint32_t>(series + 1);
  }
  series_first_ = fields_.size();
  for (const ValueField& v : values_) {
    Field f;
    f.name = v.name;
    f.labels = labels;
    if (v.type == FieldType::kTime) {
      f.values = TakeTimeColumn(expected_rows_);
    } else {
      f.values = TakeFloatColumn(expected_rows_);  // never text: every text field is a factor
    }
    fields_.push_back(std::move(f));
  }
  return {};
}

void LongToWideBuilder::SetTime(size_t value, base::Instant t) {
  TimeColumn& col = *std::get_if<TimeColumn>(&fields_[series_first_ + value].values);
  if (col.size() <= row_) col.resize(row_ + 1, base::Instant::YearOneZero());  // a time's zero
  col[row_] = t;
}

base::Result<Frame> LongToWideBuilder::Finish() && {
  if (times_.empty()) {
    return base::MakeError("can not convert to wide series, input fields have no rows");
  }
  const size_t rows = times_.size();
  Frame wide;
  wide.name = std::move(frame_name_);
  wide.meta = FrameMeta{"timeseries-wide", {0, 0}};
  wide.fields.reserve(1 + fields_.size());
  wide.fields.push_back(Field::Time(std::move(time_name_), std::move(times_)));
  for (Field& f : fields_) {
    // Zero values where the series has no row: null for numbers, the year 1 for times.
    if (auto* floats = std::get_if<FloatColumn>(&f.values)) {
      floats->resize(rows);
    } else {
      std::get<TimeColumn>(f.values).resize(rows, base::Instant::YearOneZero());
    }
    wide.fields.push_back(std::move(f));
  }
  fields_.clear();

  // Order the series: by name, then by label value for each factor in factor order. The time
  // field stays first. The last-created field leads the sort, as the host library's own
  // conversion has it (it visits that field first), which decides among equal names and labels.
  if (wide.fields.size() > 2) {
    std::rotate(wide.fields.begin() + 1, wide.fields.end() - 1, wide.fields.end());
  }
  static const std::string kEmpty;
  const auto label = [](const Field& f, const std::string& name) -> const std::string& {
    auto it = f.labels->find(name);
    return it == f.labels->end() ? kEmpty : it->second;
  };
  std::stable_sort(wide.fields.begin() + 1, wide.fields.end(), [&](const Field& a, const Field& b) {
    if (a.name != b.name) return a.name < b.name;
    for (const std::string& k : factor_names_) {
      const std::string& av = label(a, k);
      const std::string& bv = label(b, k);
      if (av != bv) return av < bv;
    }
    return false;
  });
  return wide;
}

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
  // Room for the wide rows: one per distinct instant up to the first time that goes back.
  size_t wide_rows = 1;
  for (size_t row = 1; row < rows && !(times[row] < times[row - 1]); ++row) {
    if (times[row - 1] < times[row]) ++wide_rows;
  }

  std::vector<std::string> factor_names;
  for (size_t k : factors) factor_names.push_back(long_frame.fields[k].name);
  std::vector<LongToWideBuilder::ValueField> value_fields;
  for (size_t v : values) {
    value_fields.push_back({long_frame.fields[v].name, long_frame.fields[v].type()});
  }
  LongToWideBuilder wide(long_frame.name, time_field.name, std::move(factor_names),
                         std::move(value_fields), wide_rows);
  std::vector<std::string_view> factor_values(factors.size());
  for (size_t row = 0; row < rows; ++row) {
    for (size_t k = 0; k < factors.size(); ++k) {
      factor_values[k] = long_frame.fields[factors[k]].strings()[row];
    }
    RETURN_IF_ERROR(wide.AddRow(times[row], factor_values.data()));
    for (size_t j = 0; j < values.size(); ++j) {
      const Field& from = long_frame.fields[values[j]];
      if (from.type() == FieldType::kTime) {
        wide.SetTime(j, from.times()[row]);
      } else {
        wide.SetFloat(j, from.floats()[row]);
      }
    }
  }
  return std::move(wide).Finish();
}

}  // namespace host
