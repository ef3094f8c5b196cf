/*
 * Parses one JSON frame with simdjson and draws frames as UTF-8 text on a stream. The decoder
 * builds one typed column per schema field, and the printers then branch on that type, so the bar
 * views draw nothing but the nullable number columns. Table, category and chart output share the
 * helpers above them: text is clipped by code points and padded with the same width count, which
 * keeps the padding from going below zero. No state is held between calls.
 */
#include "testing/demo/frame_print.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

namespace demo {
namespace {

// Gives the decoder's own failures one common prefix, so a caller can tell them from other errors.
base::Error Bad(std::string_view what) {
  return base::MakeError("frame JSON: " + std::string(what));
}

// Display width of a UTF-8 text: one column per code point.
size_t Width(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts code
    // points. The two bytes C3 A9 count as one column.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string TimeText(const base::Instant& t) {
  int64_t days = t.seconds / 86400, secs = t.seconds % 86400;
  // C++ division rounds toward zero, so an instant before the epoch leaves a negative remainder.
  // For -1 second this turns day 0, second -1 into day -1, second 86399, which prints as
  // 1969-12-31 23:59:59.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Civil date from days since the epoch.
  int64_t z = days + 719468;
  // z counts days from 0000-03-01, and an era is 400 Gregorian years, or 146097 days. Subtracting
  // 146096 first makes the division round down for negative z, so doe stays within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March as 0, which puts the leap day at the end of the year. Day 306
  // gives mp = 1532 / 153 = 10 and d = 306 - 306 + 1 = 1, that is January 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03d",
                static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60), t.nanos / 1000000);
  return buf;
}

std::string NumberText(const std::optional<double>& v) {
  if (!v) return "null";
  char buf[64];
  // Whole numbers print in full: 1700000000 stays as it is, where six significant digits would
  // give 1.7e+09. NaN and the infinities fail the first comparison and take the other branch.
  if (std::fabs(*v) < 1e15 && *v == std::trunc(*v)) {
    std::snprintf(buf, sizeof buf, "%.0f", *v);
  } else {
    std::snprintf(buf, sizeof buf, "%.6g", *v);
  }
  return buf;
}

// The row is not checked here and must lie within the column.
std::string CellText(const host::Field& f, size_t row) {
  switch (f.type()) {
    case host::FieldType::kTime:
      return TimeText(f.times()[row]);
    case host::FieldType::kNullableFloat64:
      return NumberText(f.floats()[row]);
    case host::FieldType::kString:
      return std::string(f.strings()[row]);
  }
  return "";
}

std::string LabelsText(const host::Labels& labels) {
  std::string out;
  for (const auto& [k, v] : labels) {
    if (!out.empty()) out += ", ";
    out += k + "=" + v;
  }
  return out;
}

std::string Header(const host::Field& f) {
  std::string h = f.name;
  // Fields of a wide frame often share a name, and the labels tell them apart, as in "avg
  // {host=a}".
  if (f.labels && !f.labels->empty()) h += " {" + LabelsText(*f.labels) + "}";
  return h;
}

// Cuts a text to exactly width columns, the last one being "~". Clip("abcdef", 4) copies a, b and
// c, stops at d because 3 + 1 == 4, and returns "abc~". A text that is not empty needs a width of
// at least 1.
std::string Clip(std::string s, size_t width) {
  if (Width(s) <= width) return s;
  std::string out;
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The limit is tested where a code point starts, so a multi-byte character is copied whole or
    // not at all.
    if ((c & 0xC0) != 0x80) {
      if (n + 1 == width) break;
      ++n;
    }
    out += s[i];
  }
  return out + "~";
}

}  // namespace

base::Result<host::Frame> DecodeFrameJSON(std::string_view json) {
  // The parser owns the parsed document. Elements and string views taken from it are valid while
  // it lives, so texts are copied into std::string before they go into the frame.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto err = parser.parse(simdjson::padded_string(json)).get(root)) {
    return Bad(simdjson::error_message(err));
  }
  host::Frame frame;
  simdjson::dom::element schema, data;
  // simdjson's get returns an error code that reads as true on failure. Throughout this function a
  // true condition therefore means that the key is absent or has another type.
  if (root["schema"].get(schema) || root["data"].get(data)) return Bad("no schema or data");
  std::string_view s;
  if (!schema["name"].get_string().get(s)) frame.name = std::string(s);
  if (!schema["refId"].get_string().get(s)) frame.ref_id = std::string(s);
  simdjson::dom::element meta;
  if (!schema["meta"].get(meta)) {
    host::FrameMeta m;
    if (!meta["type"].get_string().get(s)) m.type = std::string(s);
    // A meta object without a type still sets frame.meta, which keeps it distinct from a schema
    // with no meta.
    frame.meta = m;
  }
  simdjson::dom::array fields, values;
  if (schema["fields"].get_array().get(fields) || data["values"].get_array().get(values)) {
    return Bad("no fields or values");
  }
  simdjson::dom::array nanos_list;
  bool has_nanos = !data["nanos"].get_array().get(nanos_list);
  size_t i = 0;
  for (simdjson::dom::element fe : fields) {
    simdjson::dom::element column = values.at(i);
    host::Field f;
    if (!fe["name"].get_string().get(s)) f.name = std::string(s);
    std::string_view kind;
    if (fe["typeInfo"]["frame"].get_string().get(kind)) return Bad("field without typeInfo");
    simdjson::dom::object labels;
    if (!fe["labels"].get_object().get(labels)) {
      host::Labels l;
      for (auto member : labels) l[std::string(member.key)] = std::string(member.value);
      f.labels = l;
    }
    simdjson::dom::array cells;
    if (column.get_array().get(cells)) return Bad("values column is no array");
    if (kind == "time.Time") {
      host::TimeColumn col;
      simdjson::dom::array field_nanos;
      // The nanos entry at the field's own index holds the part below a millisecond. A column
      // whose entry is null or absent just goes without it.
      bool nanos = has_nanos && !nanos_list.at(i).get_array().get(field_nanos);
      size_t row = 0;
      for (simdjson::dom::element c : cells) {
        int64_t ms = 0;
        if (c.get_int64().get(ms)) ms = 0;
        int64_t extra = 0;
        if (nanos) extra = field_nanos.at(row).get_int64().value_unsafe();
        // Rounds down so that the nanoseconds stay positive, as TimeText expects. -1500 ms gives
        // sec = -2 and 500 ms left over, where plain division would give -1 and -500 ms.
        int64_t sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        int32_t ns = static_cast<int32_t>((ms - sec * 1000) * 1000000 + extra);
        col.push_back(base::Instant{sec, ns});
        ++row;
      }
      f.values = std::move(col);
    } else if (kind == "string") {
      host::StringColumn col;
      for (simdjson::dom::element c : cells) col.emplace_back(c.get_string().value_unsafe());
      f.values = std::move(col);
    } else {
      // Any kind other than the two above is read as numbers. Integers convert to double, and a
      // cell that is not a number becomes null.
      host::FloatColumn col;
      for (simdjson::dom::element c : cells) {
        double d;
        if (c.is_null() || c.get_double().get(d)) {
          col.emplace_back(std::nullopt);
        } else {
          col.emplace_back(d);
        }
      }
      f.values = std::move(col);
    }
    frame.fields.push_back(std::move(f));
    ++i;
  }
  return frame;
}

void PrintTable(const host::Frame& frame, std::ostream& out, size_t max_rows) {
  constexpr size_t kMaxColumnWidth = 48;
  const size_t rows = frame.rows();
  const size_t shown = std::min(rows, max_rows);
  // All texts are built before anything is printed, because a column's width depends on its
  // longest cell. Index 0 of a column is the header and data row r sits at r + 1.
  std::vector<std::vector<std::string>> cells(frame.fields.size());
  std::vector<size_t> widths(frame.fields.size());
  for (size_t c = 0; c < frame.fields.size(); ++c) {
    cells[c].push_back(Clip(Header(frame.fields[c]), kMaxColumnWidth));
    for (size_t r = 0; r < shown; ++r) {
      cells[c].push_back(Clip(CellText(frame.fields[c], r), kMaxColumnWidth));
    }
    for (const auto& t : cells[c]) widths[c] = std::max(widths[c], Width(t));
  }
  auto rule = [&] {
    out << "  +";
    for (size_t w : widths) out << std::string(w + 2, '-') << '+';
    out << '\n';
  };
  auto line = [&](size_t r) {
    out << "  |";
    for (size_t c = 0; c < cells.size(); ++c) {
      const std::string& t = cells[c][r];
      // Numbers line up on the right, while their header in row 0 stays on the left.
      bool right = r > 0 && frame.fields[c].type() == host::FieldType::kNullableFloat64;
      std::string pad(widths[c] - Width(t), ' ');
      out << ' ' << (right ? pad + t : t + pad) << " |";
    }
    out << '\n';
  };
  if (frame.fields.empty()) {
    out << "  (no fields)\n";
    return;
  }
  rule();
  line(0);
  rule();
  for (size_t r = 1; r <= shown; ++r) line(r);
  rule();
  if (shown < rows) out << "  ... " << rows - shown << " more rows\n";
  out << "  " << rows << (rows == 1 ? " row" : " rows") << "\n";
}

void PrintCategories(const host::Frame& frame, std::ostream& out, size_t width) {
  size_t name_width = 0;
  double hi = 0;
  for (const host::Field& f : frame.fields) {
    if (f.type() != host::FieldType::kNullableFloat64) continue;
    name_width = std::max(name_width, Width(f.name));
    for (const auto& v : f.floats()) {
      // Bars are scaled by the largest absolute value over all fields, so -8 draws as long a bar
      // as 8.
      if (v && std::isfinite(*v)) hi = std::max(hi, std::fabs(*v));
    }
  }
  name_width = std::min<size_t>(name_width, 40);
  for (const host::Field& f : frame.fields) {
    if (f.type() != host::FieldType::kNullableFloat64) continue;
    for (const auto& v : f.floats()) {
      std::string name = Clip(f.name, name_width);
      std::string value = NumberText(v);
      out << "  " << name << std::string(name_width - Width(name), ' ') << "  "
          << std::string(value.size() < 10 ? 10 - value.size() : 0, ' ') << value << "  ";
      // With values 5 and 7 and width 40, the bars are lround(28.57) = 29 and 40 blocks. Testing
      // hi > 0 avoids a division by zero when there are only zeros and nulls.
      size_t bar = (v && hi > 0) ? static_cast<size_t>(std::lround(std::fabs(*v) / hi * width)) : 0;
      for (size_t i = 0; i < bar; ++i) out << "\xE2\x96\x88";
      out << "\n";
    }
  }
}

void PrintChart(const std::vector<host::Frame>& frames, std::ostream& out, size_t width) {
  // Indexed by level: a blank for 0, then block characters rising by eighths to the full block at
  // 8.
  static const char* const kBars[] = {" ",
                                      "\xE2\x96\x81",
                                      "\xE2\x96\x82",
                                      "\xE2\x96\x83",
                                      "\xE2\x96\x84",
                                      "\xE2\x96\x85",
                                      "\xE2\x96\x86",
                                      "\xE2\x96\x87",
                                      "\xE2\x96\x88"};
  struct Series {
    std::string name;
    std::vector<std::optional<double>> values;
  };
  std::vector<Series> series;
  for (const host::Frame& frame : frames) {
    for (const host::Field& f : frame.fields) {
      if (f.type() != host::FieldType::kNullableFloat64) continue;
      series.push_back(Series{Header(f), f.floats()});
    }
  }
  // Starting with lo above hi means that lo > hi still holds after the scan if no finite number
  // was found.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const Series& s : series) {
    for (const auto& v : s.values) {
      if (v && std::isfinite(*v)) {
        lo = std::min(lo, *v);
        hi = std::max(hi, *v);
      }
    }
  }
  if (series.empty() || lo > hi) {
    out << "  (no numbers to chart)\n";
    return;
  }
  size_t name_width = 0;
  for (const Series& s : series) name_width = std::max(name_width, Width(s.name));
  name_width = std::min<size_t>(name_width, 40);
  // Bars grow from zero unless there are negative values, in which case the lowest one becomes the
  // floor. All series share this scale and can be compared by height.
  const double base = std::min(lo, 0.0);
  // A span of 1 avoids dividing zero by zero when all finite values are 0.
  const double span = hi - base > 0 ? hi - base : 1;
  for (const Series& s : series) {
    std::string name = Clip(s.name, name_width);
    out << "  " << name << std::string(name_width - Width(name), ' ') << " |";
    size_t n = s.values.size();
    // Rounds up so that a line never exceeds width columns. 130 points at width 60 give step 189 /
    // 60 = 3 and 44 columns; the points in between are not drawn.
    size_t step = n > width ? (n + width - 1) / width : 1;
    for (size_t i = 0; i < n; i += step) {
      const auto& v = s.values[i];
      if (!v) {
        out << "\xC2\xB7";  // middle dot for a missing value
        continue;
      }
      // With base 0 and span 10, the value 5 gives 5 / 10 * 8 = 4, the half block.
      int level = static_cast<int>(std::lround((*v - base) / span * 8));
      out << kBars[std::clamp(level, 0, 8)];
    }
    out << "|\n";
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "  scale: %.6g .. %.6g\n", base, hi);
  out << buf;
}

}  // namespace demo
