/*
 * Builds each kind of JsonValue by variant index; those indexes must follow the order of Kind,
 * because kind() casts the index directly.
 */
#include "sdk/orva/json_value.h"

namespace orva {

JsonValue JsonValue::Bool(bool b) {
  JsonValue v;
  v.v_.emplace<1>(b);
  return v;
}
JsonValue JsonValue::Number(double d) {
  JsonValue v;
  v.v_.emplace<2>(d);
  return v;
}
JsonValue JsonValue::String(std::string s) {
  JsonValue v;
  v.v_.emplace<3>(std::move(s));
  return v;
}
JsonValue JsonValue::MakeArray(Array a) {
  JsonValue v;
  v.v_.emplace<4>(std::move(a));
  return v;
}
JsonValue JsonValue::MakeObject(Object o) {
  JsonValue v;
  v.v_.emplace<5>(std::move(o));
  return v;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind() != Kind::kObject) return nullptr;
  // A linear scan in member order; the returned pointer lasts only until the member list changes.
  for (const auto& [k, v] : asObject()) {
    if (k == key) return &v;
  }
  return nullptr;
}

}  // namespace orva
