// sdk/orva/json_writer.h
//
// A compact JSON writer for request bodies. Strings are written as the service's open API reads
// them: '"' and '\\' escaped, "\n", "\r", "\t", "\b", "\f" as such, other control characters
// as \u00XX, "<", ">" and "&" as \u003c, \u003e and \u0026, U+2028 and U+2029 as \u2028 and
// \u2029, and each byte of invalid UTF-8 as \ufffd. Doubles in the shortest form that reads back
// exactly (exponent form below 1e-6 and from 1e21 on).
//
// The caller writes keys and values in order; the writer places commas and colons.
//
// Thread safety: one writer per thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "sdk/orva/json_value.h"

namespace orva {

class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view s);
  void Int(int64_t v);
  void Bool(bool v);
  // Fails (returns false, writes null) for NaN and infinities, which JSON cannot hold.
  bool Double(double v);
  void Null();
  // Writes any value; false when it holds a number JSON cannot hold.
  bool Value(const JsonValue& v);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Separate();
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool afterKey_ = false;
};

// Appends `s` as a JSON string (with the quotes) to `out`, escaped as above.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace orva

namespace orva {
// Length of the valid UTF-8 sequence at the start of `s` (1 to 4), or 0 when the first byte does
// not start one; see base/utf8.h.
// REQUIRES: !s.empty()
inline size_t utf8SequenceLength(std::string_view s) { return base::Utf8SequenceLength(s); }
}  // namespace orva
