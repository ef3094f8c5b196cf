// sdk/orva/json_value.h
//
// JsonValue: a decoded JSON value of any kind, for the record fields whose type is "any"
// (log rows, aggregations, configs). Numbers are doubles; objects keep their members in the
// order read, a repeated key keeping its last value at its first place.
//
// Thread safety: a plain value.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orva {

class JsonValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  using Array = std::vector<JsonValue>;
  using Object = std::vector<std::pair<std::string, JsonValue>>;

  JsonValue() = default;  // null
  static JsonValue Bool(bool b);
  static JsonValue Number(double d);
  static JsonValue String(std::string s);
  static JsonValue MakeArray(Array a);
  static JsonValue MakeObject(Object o);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::kNull; }
  bool asBool() const { return std::get<1>(v_); }                  // REQUIRES: kBool
  double asNumber() const { return std::get<2>(v_); }              // REQUIRES: kNumber
  const std::string& asString() const { return std::get<3>(v_); }  // REQUIRES: kString
  const Array& asArray() const { return std::get<4>(v_); }         // REQUIRES: kArray
  const Object& asObject() const { return std::get<5>(v_); }       // REQUIRES: kObject
  Array& asArray() { return std::get<4>(v_); }
  Object& asObject() { return std::get<5>(v_); }
  // The member `key` of an object, or nullptr.
  const JsonValue* find(std::string_view key) const;

  friend bool operator==(const JsonValue& a, const JsonValue& b) { return a.v_ == b.v_; }
  friend bool operator!=(const JsonValue& a, const JsonValue& b) { return !(a == b); }

 private:
  std::variant<std::monostate, bool, double, std::string, Array, Object> v_;
};

}  // namespace orva
