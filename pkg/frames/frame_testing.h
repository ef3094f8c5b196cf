// pkg/frames/frame_testing.h (tests only)
//
// DumpFrame: a frame as one line per item (name, meta, then per field its name, type, labels,
// config and values), so EXPECT_EQ(DumpFrame(got), DumpFrame(want)) compares two frames field
// by field and a failure shows exactly which item differs. NaN prints as NaN, so frames
// holding it compare equal.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <variant>

#include "host/data/frame.h"

namespace plugin {
namespace testing_internal {

inline std::string DumpDouble(double v) {
  if (std::isnan(v)) return "NaN";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

inline std::string DumpFrame(const host::Frame& f) {
  std::string out = "name=" + f.name + " ref_id=" + f.ref_id + "\n";
  if (f.meta) {
    out += "meta type=" + f.meta->type + " version=" + std::to_string(f.meta->type_version[0]) +
           "." + std::to_string(f.meta->type_version[1]) + "\n";
  } else {
    out += "meta absent\n";
  }
  for (const host::Field& field : f.fields) {
    out += "field " + field.name;
    switch (field.type()) {
      case host::FieldType::kTime:
        out += " time";
        break;
      case host::FieldType::kNullableFloat64:
        out += " float";
        break;
      case host::FieldType::kString:
        out += " string";
        break;
    }
    if (field.labels) {
      out += " labels{";
      for (const auto& [k, v] : *field.labels) out += k + "=" + v + ",";
      out += "}";
    }
    if (field.config)
      out += " config{displayNameFromDS=" + field.config->display_name_from_ds + "}";
    out += "\n  [";
    std::visit(
        [&out](const auto& col) {
          using Col = std::decay_t<decltype(col)>;
          for (const auto& v : col) {
            if constexpr (std::is_same_v<Col, host::TimeColumn>) {
              out += std::to_string(v.seconds) + "." + std::to_string(v.nanos);
            } else if constexpr (std::is_same_v<Col, host::FloatColumn>) {
              out += v ? DumpDouble(*v) : "null";
            } else {
              out += "\"" + std::string(v) + "\"";
            }
            out += " ";
          }
        },
        field.values);
    out += "]\n";
  }
  return out;
}

}  // namespace testing_internal
}  // namespace plugin
