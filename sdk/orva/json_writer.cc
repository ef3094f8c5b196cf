/*
 * Builds JSON text in one growing string, with no tree in between. Keys and values go through
 * Separate, which decides on a comma from a stack holding one flag per open container. Each Begin
 * call therefore needs its End in nested order, and inside an object each value needs a Key just
 * before it.
 */
#include "sdk/orva/json_writer.h"

#include <charconv>
#include <cmath>

#include "base/json_text.h"

namespace orva {

void AppendJsonString(std::string& out, std::string_view s) { base::AppendJsonString(out, s); }

// For {"a":1,"b":2}, key a finds the flag true, writes no comma and clears it. The value 1 finds
// afterKey_ set and returns at once, and key b finds the flag false and writes the comma. A
// top-level value has no flag and gets no comma.
void JsonWriter::Separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void JsonWriter::BeginObject() {
  Separate();
  out_ += '{';
  first_.push_back(true);
}
void JsonWriter::EndObject() {
  out_ += '}';
  first_.pop_back();
}
void JsonWriter::BeginArray() {
  Separate();
  out_ += '[';
  first_.push_back(true);
}
void JsonWriter::EndArray() {
  out_ += ']';
  first_.pop_back();
}
void JsonWriter::Key(std::string_view key) {
  Separate();
  base::AppendJsonString(out_, key);
  out_ += ':';
  afterKey_ = true;
}
void JsonWriter::String(std::string_view s) {
  Separate();
  base::AppendJsonString(out_, s);
}
void JsonWriter::Int(int64_t v) {
  Separate();
  // The longest int64_t text, -9223372036854775808, has 20 characters, so to_chars cannot run out
  // of room here.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}
void JsonWriter::Bool(bool v) {
  Separate();
  out_ += v ? "true" : "false";
}
void JsonWriter::Null() {
  Separate();
  out_ += "null";
}

bool JsonWriter::Double(double v) {
  // The null keeps the text well formed, since a key may already be waiting for its value.
  if (!std::isfinite(v)) {
    Null();
    return false;
  }
  Separate();
  base::AppendJsonFloat(out_, v);
  return true;
}

bool JsonWriter::Value(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::kNull:
      Null();
      return true;
    case JsonValue::Kind::kBool:
      Bool(v.asBool());
      return true;
    case JsonValue::Kind::kNumber:
      return Double(v.asNumber());
    case JsonValue::Kind::kString:
      String(v.asString());
      return true;
    case JsonValue::Kind::kArray: {
      BeginArray();
      bool ok = true;
      // Value(e) stands left of && so that elements after a failed one are still written.
      for (const auto& e : v.asArray()) ok = Value(e) && ok;
      EndArray();
      return ok;
    }
    case JsonValue::Kind::kObject: {
      BeginObject();
      bool ok = true;
      for (const auto& [k, e] : v.asObject()) {
        Key(k);
        ok = Value(e) && ok;
      }
      EndObject();
      return ok;
    }
  }
  return true;
}

}  // namespace orva
