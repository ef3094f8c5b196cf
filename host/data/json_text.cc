/*
 * Adds the object syntax for meta, config and labels around strings and floats whose text comes
 * from the base JSON writers. The object writers pass their escape mode on to AppendString, so one
 * choice by the caller holds for the whole object.
 */
#include "host/data/json_text.h"

#include "base/json_text.h"

namespace host::json_text {

void AppendString(std::string& out, std::string_view s, Escapes escapes) {
  base::AppendJsonString(out, s,
                         escapes == Escapes::kEncodingJSON ? base::JsonControlEscapes::kShort
                                                           : base::JsonControlEscapes::kUnicode);
}

void AppendFloat(std::string& out, double v) { base::AppendJsonFloat(out, v); }

void AppendMeta(std::string& out, const FrameMeta& meta, Escapes escapes) {
  out.push_back('{');
  if (!meta.type.empty()) {
    out.append("\"type\":");
    AppendString(out, meta.type, escapes);
    out.push_back(',');
  }
  // Written even when the type is empty, which is why the comma after "type" above needs no check.
  out.append("\"typeVersion\":[");
  out.append(std::to_string(meta.type_version[0]));
  out.push_back(',');
  out.append(std::to_string(meta.type_version[1]));
  out.append("]}");
}

void AppendConfig(std::string& out, const FieldConfig& config, Escapes escapes) {
  out.push_back('{');
  if (!config.display_name_from_ds.empty()) {
    out.append("\"displayNameFromDS\":");
    AppendString(out, config.display_name_from_ds, escapes);
  }
  out.push_back('}');
}

void AppendLabels(std::string& out, const Labels& labels, Escapes escapes) {
  out.push_back('{');
  bool first = true;
  // Labels is a std::map, so iterating it yields the ascending key order without a sort here.
  for (const auto& [k, v] : labels) {
    if (!first) out.push_back(',');
    first = false;
    AppendString(out, k, escapes);
    out.push_back(':');
    AppendString(out, v, escapes);
  }
  out.push_back('}');
}

}  // namespace host::json_text
