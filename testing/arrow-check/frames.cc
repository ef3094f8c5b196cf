/*
 * Builds a fixed set of named frames that cover ordinary data and awkward edges: extreme times and
 * floats, text that needs escaping, nulls, and frames without rows or fields. Each builder returns
 * a fresh frame by value and shares no mutable state with the others, and AllCases pairs every
 * result with a name. Labels and config are set through fields.back(), so those lines must
 * directly follow the push of the field they describe. Wide differs from the rest in that its
 * frame comes out of host::LongToWide.
 */
#include "testing/arrow-check/frames.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "host/data/long_to_wide.h"

namespace arrow_check {
namespace {

using base::Instant;
using host::Field;
using host::FieldConfig;
using host::FloatColumn;
using host::Frame;
using host::FrameMeta;
using host::Labels;
using host::StringColumn;
using host::TimeColumn;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Frame Basic() {
  Frame f;
  f.ref_id = "A";
  f.fields.push_back(Field::Time(
      "time", {Instant{1700000000, 0}, Instant{1700000001, 0}, Instant{1700000002, 123}}));
  f.fields.push_back(Field::Float("value", {1.5, std::nullopt, 3.25}));
  // The empty string is a value, unlike the null in the float column. A hex escape runs on through
  // any hex digits, so "\xA9" may be followed directly by "l" but not by a letter from a to f.
  f.fields.push_back(Field::String("line", {"a", "", "h\xC3\xA9llo"}));
  return f;
}

Frame Instants() {
  Frame f;
  f.name = "instants";
  f.ref_id = "B";
  f.meta = FrameMeta{"table", {0, 0}};
  // Nanoseconds count forward from the second, also before 1970: {-1, 1} is -999999999 ns.
  // Likewise -9223372037 s plus 145224192 ns is -9223372036854775808, the lowest 64-bit value. The
  // nine entries must stay matched by nine floats below.
  f.fields.push_back(Field::Time(
      "t", {
               Instant{0, 0}, Instant{-1, 1},     // 1969-12-31T23:59:59.000000001Z
               Instant{-86400 * 365, 999999999},  // 1969-01-01 minus a nanosecond, roughly
               Instant::YearOneZero(),            // wraps in 64-bit nanoseconds
               Instant{253402300799, 999999999},  // 9999-12-31T23:59:59.999999999Z, wraps too
               Instant{9223372036, 854775807},    // the last instant 64-bit nanoseconds hold
               Instant{9223372036, 854775808},    // one past it
               Instant{-9223372037, 145224192},   // the first one
               Instant{1700000000, 1},            // sub-millisecond part
           }));
  // 0.0 and -0.0 compare equal and NaN differs even from itself, so == cannot verify these rows.
  // The null is a separate case from NaN.
  f.fields.push_back(Field::Float("v", {
                                           0.0,
                                           -0.0,
                                           kNaN,
                                           kInf,
                                           -kInf,
                                           std::numeric_limits<double>::denorm_min(),
                                           std::numeric_limits<double>::max(),
                                           std::nullopt,
                                           1e-7,
                                       }));
  f.fields.back().labels = Labels{{"host", "a"}, {"zone", "b"}};
  f.fields.back().config = FieldConfig{"v on a"};
  return f;
}

Frame Texts() {
  Frame f;
  f.name = "r\xC3\xA9sultat \xE2\x80\x94 \xF0\x9F\x93\x88";  // résultat — 📈
  f.ref_id = "\xE6\x9F\xA5\xE8\xAF\xA2";                     // 查询
  f.meta = FrameMeta{"timeseries-wide", {0, 0}};
  f.fields.push_back(Field::String(
      "s",
      {"", "plain", "quote \" and back\\slash", "<b>&amp;</b>", "tab\tnew\nline\r\x01\x1f\b\f\x7f",
       "\xE2\x80\xA8\xE2\x80\xA9", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
       std::string(3000, 'x'), "\xF0\x9F\x98\x80"}));
  // Nine elements to match the nine strings above, in a field whose name is empty.
  f.fields.push_back(Field::String("", StringColumn(9)));
  f.fields.back().labels = Labels{{"\xC3\xA9t\xC3\xA9", "<\xE2\x80\xA8>"}, {"k\"", "\\\b\f"}};
  f.fields.back().config = FieldConfig{"\xE5\x90\x8D \"quoted\" <tag>"};
  return f;
}

Frame NullsAcrossBytes() {
  Frame f;
  f.ref_id = "N";
  TimeColumn t;
  // all_null starts with 9 elements and is resized to 1000 below, to the length of the other
  // columns.
  FloatColumn all_null(9), some_null, none_null;
  for (int i = 0; i < 1000; ++i) t.push_back(Instant{1600000000 + i, i * 1000});
  for (int i = 0; i < 1000; ++i) {
    // The null pattern repeats every 21 rows, which is no multiple of 8, so it falls differently
    // on successive groups of eight: rows 0, 3, 6 and 7 are null in the first, rows 9, 12, 14 and
    // 15 in the second.
    some_null.push_back(i % 3 == 0 || i % 7 == 0 ? std::nullopt : std::optional<double>(i * 0.5));
    none_null.push_back(-i / 3.0);
  }
  all_null.resize(1000);
  f.fields.push_back(Field::Time("time", std::move(t)));
  f.fields.push_back(Field::Float("all_null", std::move(all_null)));
  f.fields.push_back(Field::Float("some_null", std::move(some_null)));
  f.fields.push_back(Field::Float("none_null", std::move(none_null)));
  return f;
}

Frame OneRowAllNull() {
  Frame f;
  f.fields.push_back(Field::Float("x", {std::nullopt}));
  // This row holds a real instant; the null is in the float column. Name, ref_id and meta stay
  // untouched.
  f.fields.push_back(Field::Time("t", {Instant::YearOneZero()}));
  return f;
}

Frame ZeroRows() {
  Frame f;
  f.name = "empty";
  f.ref_id = "Z";
  f.meta = FrameMeta{"table", {0, 0}};
  // The columns are empty but still carry their names and types, which sets this case apart from
  // ZeroFields.
  f.fields.push_back(Field::Time("time", {}));
  f.fields.push_back(Field::Float("value", {}));
  f.fields.back().labels = Labels{};
  f.fields.back().config = FieldConfig{};
  f.fields.push_back(Field::String("line", {}));
  return f;
}

Frame ZeroFields() {
  Frame f;
  f.name = "time_series";
  return f;
}

Frame EmptyLabelsAndConfig() {
  Frame f;
  f.meta = FrameMeta{};  // meta without a type
  f.fields.push_back(Field::Float("n", {1, 2}));
  // Assigned explicitly although empty, in contrast to OneRowAllNull, which never touches labels
  // or config.
  f.fields.back().labels = Labels{};
  f.fields.back().config = FieldConfig{};
  return f;
}

Frame Wide() {
  Frame long_frame;
  long_frame.name = "time_series";
  // Three distinct times and three distinct hosts, one of them the empty string, in four rows:
  // most combinations of time and host have no row. A null in avg and a NaN in cnt are included.
  long_frame.fields.push_back(
      Field::Time("time", {Instant{100, 0}, Instant{100, 0}, Instant{200, 0}, Instant{300, 500}}));
  long_frame.fields.push_back(Field::String("host", {"b", "a", "b", ""}));
  long_frame.fields.push_back(Field::Float("avg", {1, 2, std::nullopt, 4}));
  long_frame.fields.push_back(Field::Float("cnt", {10, 20, 30, kNaN}));
  auto wide = host::LongToWide(long_frame);
  // A failed conversion yields a default Frame instead of stopping, so the "wide" case is still
  // present in the list.
  return wide.ok() ? std::move(wide).value() : Frame{};
}

}  // namespace

// Runs every builder anew on each call, so the caller owns the result and may change it. A new
// builder takes effect once it is added here, under a name that differs from the others.
std::vector<Case> AllCases() {
  std::vector<Case> cases;
  cases.push_back({"basic", Basic()});
  cases.push_back({"instants", Instants()});
  cases.push_back({"texts", Texts()});
  cases.push_back({"nulls_across_bytes", NullsAcrossBytes()});
  cases.push_back({"one_row_all_null", OneRowAllNull()});
  cases.push_back({"zero_rows", ZeroRows()});
  cases.push_back({"zero_fields", ZeroFields()});
  cases.push_back({"empty_labels_and_config", EmptyLabelsAndConfig()});
  cases.push_back({"wide", Wide()});
  return cases;
}

}  // namespace arrow_check
