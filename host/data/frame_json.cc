/*
 * Builds the JSON text by appending to one string in a single forward pass: the schema first, then
 * the column values. While writing the values, the pass also notes which rows held NaN or an
 * infinity and which time columns have a part below the millisecond. Those notes decide whether
 * the optional "entities" and "nanos" arrays follow. Both arrays hold one entry per field in field
 * order, so they line up with "values" by position, and null stands for a field with nothing to
 * report.
 */
#include "host/data/frame_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host/data/json_text.h"

namespace host {
namespace {

using json_text::Escapes;
constexpr Escapes kEsc = Escapes::kFrameWriter;

template <typename Int>
void AppendInt(std::string& out, Int v) {
  // The longest 64-bit value takes 20 characters (-9223372036854775808), so to_chars has room
  // enough and its error code needs no check.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(res.ptr - buf));
}

void AppendRows(std::string& out, const std::vector<size_t>& rows) {
  out.push_back('[');
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out.push_back(',');
    AppendInt(out, rows[i]);
  }
  out.push_back(']');
}

// Opens the outermost object and leaves it open; MarshalFrameJSON writes the closing brace after
// the data. Each optional member brings its own trailing comma, which is valid because "fields" is
// written even for a frame without fields.
void AppendSchema(std::string& out, const Frame& frame) {
  out.append("{\"schema\":{");
  if (!frame.name.empty()) {
    out.append("\"name\":");
    json_text::AppendString(out, frame.name, kEsc);
    out.push_back(',');
  }
  if (!frame.ref_id.empty()) {
    out.append("\"refId\":");
    json_text::AppendString(out, frame.ref_id, kEsc);
    out.push_back(',');
  }
  if (frame.meta) {
    out.append("\"meta\":");
    json_text::AppendMeta(out, *frame.meta, kEsc);
    out.push_back(',');
  }
  out.append("\"fields\":[");
  for (size_t i = 0; i < frame.fields.size(); ++i) {
    const Field& f = frame.fields[i];
    if (i) out.push_back(',');
    out.push_back('{');
    if (!f.name.empty()) {
      out.append("\"name\":");
      json_text::AppendString(out, f.name, kEsc);
      out.push_back(',');
    }
    // Each case writes the type without a leading comma, since the name, when present, has already
    // left one. Labels and config can then start with a comma, because a type stands before them.
    switch (f.type()) {
      case FieldType::kTime:
        out.append(R"("type":"time","typeInfo":{"frame":"time.Time"})");
        break;
      case FieldType::kNullableFloat64:
        out.append(R"("type":"number","typeInfo":{"frame":"float64","nullable":true})");
        break;
      case FieldType::kString:
        out.append(R"("type":"string","typeInfo":{"frame":"string"})");
        break;
    }
    if (f.labels) {
      out.append(",\"labels\":");
      json_text::AppendLabels(out, *f.labels, kEsc);
    }
    if (f.config) {
      out.append(",\"config\":");
      json_text::AppendConfig(out, *f.config, kEsc);
    }
    out.push_back('}');
  }
  out.append("]}");
}

// Rows of one float field whose values JSON cannot hold.
struct Entities {
  std::vector<size_t> nan, inf, neg_inf;
  bool empty() const { return nan.empty() && inf.empty() && neg_inf.empty(); }
};

// A close upper guess of the JSON size, so the output is allocated once in the common case.
size_t EstimateSize(const Frame& frame) {
  // A guess that is too low costs a reallocation, not a wrong result. A float column "value" of
  // 100 rows adds 160 + 5 + 2000 = 2165 bytes to the base of 256.
  size_t n = 256;
  for (const Field& f : frame.fields) {
    n += 160 + f.name.size();
    switch (f.type()) {
      case FieldType::kTime:
        n += f.size() * 16;  // 13-digit milliseconds and a comma; nanos are rare
        break;
      case FieldType::kNullableFloat64:
        n += f.size() * 20;
        break;
      case FieldType::kString:
        n += f.strings().byte_size() + f.size() * 3;
        // The 3 covers two quotes and a comma per cell; bytes added by escaping are not counted.
        break;
    }
  }
  return n;
}

}  // namespace

std::string MarshalFrameJSON(const Frame& frame) {
  std::string out;
  out.reserve(EstimateSize(frame));
  AppendSchema(out, frame);

  const size_t nfields = frame.fields.size();
  std::vector<Entities> entities(nfields);
  std::vector<bool> has_nanos(nfields, false);
  bool any_entities = false, any_nanos = false;

  out.append(",\"data\":{\"values\":[");
  for (size_t i = 0; i < nfields; ++i) {
    const Field& f = frame.fields[i];
    if (i) out.push_back(',');
    out.push_back('[');
    switch (f.type()) {
      case FieldType::kTime: {
        const TimeColumn& col = f.times();
        for (size_t r = 0; r < col.size(); ++r) {
          if (r) out.push_back(',');
          AppendInt(out, col[r].UnixMilli());
          // UnixMilli rounds down, so what it drops is nanos % 1000000: 1700000002 s and 123 ns
          // give 1700000002000 here and 123 later in "nanos".
          if (col[r].nanos % 1000000 != 0) has_nanos[i] = true;
        }
        any_nanos = any_nanos || has_nanos[i];
        break;
      }
      case FieldType::kNullableFloat64: {
        const FloatColumn& col = f.floats();
        Entities& e = entities[i];
        for (size_t r = 0; r < col.size(); ++r) {
          if (r) out.push_back(',');
          if (!col[r]) {
            out.append("null");
            continue;
          }
          const double v = *col[r];
          if (std::isfinite(v)) {
            json_text::AppendFloat(out, v);
            continue;
          }
          // JSON has no number for NaN or the infinities, so the cell looks like a missing one;
          // the row index kept below is what tells them apart.
          out.append("null");
          if (std::isnan(v)) {
            e.nan.push_back(r);
          } else if (v > 0) {
            e.inf.push_back(r);
          } else {
            e.neg_inf.push_back(r);
          }
        }
        any_entities = any_entities || !e.empty();
        break;
      }
      case FieldType::kString: {
        const StringColumn& col = f.strings();
        for (size_t r = 0; r < col.size(); ++r) {
          if (r) out.push_back(',');
          json_text::AppendString(out, col[r], kEsc);
        }
        break;
      }
    }
    out.push_back(']');
  }
  out.push_back(']');

  if (any_entities) {
    out.append(",\"entities\":[");
    for (size_t i = 0; i < nfields; ++i) {
      if (i) out.push_back(',');
      const Entities& e = entities[i];
      if (e.empty()) {
        out.append("null");
        continue;
      }
      out.push_back('{');
      bool first = true;
      // Skips a kind without rows. The three calls share `first`, so a comma goes only between
      // members that are present, whichever of them comes first.
      const auto member = [&](const char* key, const std::vector<size_t>& rows) {
        if (rows.empty()) return;
        if (!first) out.push_back(',');
        first = false;
        out.append(key);
        AppendRows(out, rows);
      };
      member("\"NaN\":", e.nan);
      member("\"Inf\":", e.inf);
      member("\"NegInf\":", e.neg_inf);
      out.push_back('}');
    }
    out.push_back(']');
  }

  if (any_nanos) {
    out.append(",\"nanos\":[");
    for (size_t i = 0; i < nfields; ++i) {
      if (i) out.push_back(',');
      // Only the time case sets has_nanos, so times() below is not called on a column of another
      // type. Unlike the row lists in "entities", this array has a number for each row, zeros
      // included.
      if (!has_nanos[i]) {
        out.append("null");
        continue;
      }
      out.push_back('[');
      const TimeColumn& col = frame.fields[i].times();
      for (size_t r = 0; r < col.size(); ++r) {
        if (r) out.push_back(',');
        AppendInt(out, col[r].nanos % 1000000);
      }
      out.push_back(']');
    }
    out.push_back(']');
  }
  // Closes "data" and then the outermost object that AppendSchema opened.
  out.append("}}");
  return out;
}

}  // namespace host
